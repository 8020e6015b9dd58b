// The host's-eye views kept between runs, as the next start reads them back from the data folder.
// The file ends in a checksum of the rest, which random bytes never match, so the input is the
// body alone, framed here as this build would write it: what gets fuzzed is the reader behind
// the checksum.
#include "FuzzCheck.h"
#include "library/HostViewStore.h"
#include "platform/inspect/BundleFacts.h"
#include "platform/HubVersion.h"

#include <sodium.h>

#include <cstdint>
#include <string>

namespace
{
    std::string framed (const uint8_t* data, size_t size)
    {
        std::string file = std::string ("pelko-host-views 1 ") + HubVersion::current() + " "
                           + BundleFacts::vst3ArchitectureFolder().toStdString() + "\n";
        file.append (reinterpret_cast<const char*> (data), size);

        unsigned char sum[32];
        crypto_generichash (sum, sizeof sum, reinterpret_cast<const unsigned char*> (file.data()), file.size(), nullptr, 0);
        char hex[sizeof sum * 2 + 1];
        sodium_bin2hex (hex, sizeof hex, sum, sizeof sum);
        return file + "sum " + hex + "\n";
    }

    bool same (const RememberedViews& a, const RememberedViews& b)
    {
        if (a.size() != b.size())
            return false;

        for (const auto& [key, remembered] : a)
        {
            const auto found = b.find (key);
            if (found == b.end())
                return false;
            const auto& other = found->second;
            if (other.paths != remembered.paths || ! (other.stamp == remembered.stamp)
                || other.view.visible != remembered.view.visible || other.view.reason != remembered.view.reason
                || other.view.version != remembered.view.version)
                return false;
        }

        return true;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    return sodium_init() < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = framed (data, size);

    // A file that is not whole reads as nothing at all.
    RememberedViews views;
    if (! HostViewStore::decode (file, views))
    {
        FUZZ_CHECK (views.empty());
        return 0;
    }

    // What is believed names bundles by absolute paths, each view drawn from some file, and it
    // comes back the same once written again.
    for (const auto& [key, remembered] : views)
    {
        FUZZ_CHECK (! key.empty() && key[0] == '/');
        FUZZ_CHECK (! remembered.paths.empty() && remembered.paths.size() == remembered.stamp.size());
        for (const auto& path : remembered.paths)
            FUZZ_CHECK (! path.empty() && path[0] == '/');
    }

    RememberedViews again;
    FUZZ_CHECK (HostViewStore::decode (HostViewStore::encode (views), again));
    FUZZ_CHECK (same (views, again));
    return 0;
}
