#include "library/Lv2CopyChoice.h"
#include "library/HostCheck.h"

#include <map>
#include <string>
#include <utility>

namespace
{
    using Versions = std::map<std::string, std::pair<int, int>>;

    Versions versionsIn (const juce::File& bundle)
    {
        // Read by the inspect helper, as the host's-eye check reads it, and kept with its view.
        Versions versions;
        for (const auto& plugin : HostCheck::lv2 (bundle).plugins)
            versions.emplace (plugin.uri, std::make_pair (plugin.minor, plugin.micro));
        return versions;
    }

    enum class Verdict { same, older, newer };

    // How a later bundle's plug-ins compare with those of the copy loaded so far, as lilv decides
    // whether it replaces that copy: one older plug-in and the whole later bundle is passed over.
    Verdict compare (const Versions& later, const Versions& loaded)
    {
        bool newer = false;
        for (const auto& [uri, version] : later)
        {
            const auto found = loaded.find (uri);
            if (found == loaded.end())
                continue;
            if (version < found->second)
                return Verdict::older;
            newer = newer || version > found->second;
        }
        return newer ? Verdict::newer : Verdict::same;
    }
}

std::optional<UsedCopy> lv2CopyHostsUse (const juce::File& userBundle, const SystemPlugInFolders& system)
{
    std::optional<UsedCopy> used;
    Versions loaded;
    bool userRead = false;

    for (const auto& folder : system.lv2)
    {
        const auto candidate = folder.getChildFile (userBundle.getFileName());
        if (candidate == userBundle || ! isBundle (candidate))
            continue;

        // The user's copy is read only when there is another to weigh it against.
        if (! userRead)
        {
            loaded = versionsIn (userBundle);
            userRead = true;
            if (loaded.empty())
                return std::nullopt;
        }

        const auto versions = versionsIn (candidate);
        if (compare (versions, loaded) != Verdict::newer)
            continue;

        // The first plug-in both copies hold names the version.
        for (const auto& [uri, version] : versions)
            if (loaded.count (uri) != 0)
            {
                used = UsedCopy { candidate, juce::String (version.first) + "." + juce::String (version.second) };
                break;
            }
        loaded = versions;
    }

    return used;
}
