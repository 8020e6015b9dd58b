#pragma once
// Which pages the helper lets talk to the app. Shared by both executables, so it uses the
// standard library only.

#include <string>

namespace webhost
{
    // Only pages under the provider root the app named; before it named one (an empty root),
    // no page at all, rather than every page.
    inline bool mayUseBridge (const std::string& url, const std::string& providerRoot)
    {
        return ! providerRoot.empty() && url.compare (0, providerRoot.size(), providerRoot) == 0;
    }
}
