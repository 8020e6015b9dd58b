#include "library/InstalledScan.h"
#include "platform/PropertyList.h"
#include "platform/GuardedJson.h"

#include <optional>

namespace
{
    constexpr const char* versionKey = "CFBundleShortVersionString";
    constexpr int maxVersionLength = 32;

    // The XML reading of Info.plist: the text after the first version key of the top-level
    // dict, trimmed, even when it is empty. nullopt when the XML reading finds nothing (not XML,
    // no dict, no key, or the key ends the dict), so a more forgiving reader decides.
    std::optional<juce::String> versionFromXml (const juce::File& plist)
    {
        juce::XmlDocument document (plist);
        const auto root = document.getDocumentElement();
        if (root == nullptr)
            return std::nullopt;

        const juce::XmlElement* dict = nullptr;
        for (auto* child : root->getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("dict")) { dict = child; break; }

        if (dict == nullptr)
            return std::nullopt;

        for (auto* child : dict->getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase ("key")
                || child->getAllSubText().trim() != versionKey)
                continue;

            if (auto* value = child->getNextElement())
                return value->getAllSubText().trim();

            return std::nullopt;
        }

        return std::nullopt;
    }

    juce::String versionFromModuleInfo (const juce::File& bundle)
    {
        const auto file = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
        if (! file.existsAsFile())
            return {};

        const auto parsed = GuardedJson::parse (file.loadFileAsString());   // a bundle's files are not ours to trust
        const auto version = parsed.getProperty ("Version", {});
        return version.isString() ? version.toString().trim() : juce::String();
    }

    // Readers other than the strict XML one may return long junk; a version is short.
    juce::String boundedVersion (const juce::String& text)
    {
        return text.length() > maxVersionLength ? juce::String() : text;
    }
}

juce::String bundleVersion (const juce::File& bundle)
{
    const auto plist = bundle.getChildFile ("Contents/Info.plist");

    if (plist.existsAsFile())
    {
        if (const auto fromXml = versionFromXml (plist))
            return *fromXml;

        if (const auto fromPlist = boundedVersion (PropertyList::topLevelString (plist, versionKey).trim());
            fromPlist.isNotEmpty())
            return fromPlist;
    }

    if (bundle.getFileName().endsWith (".vst3"))
        return boundedVersion (versionFromModuleInfo (bundle));

    return {};
}

InstalledMap scanInstalled (const ProductMap& products)
{
    InstalledMap installed;
    const auto user = userPlugIns();
    const auto system = systemPlugIns();

    for (const auto& [slug, product] : products)
    {
        auto lv2 = lv2In (user, product.bundle);
        auto vst3 = vst3In (user, product.bundle);
        bool hasLv2 = isBundle (lv2);
        bool hasVst3 = isBundle (vst3);
        juce::String where ("user");

        if (! hasLv2 && ! hasVst3)
        {
            lv2 = findLv2In (system, product.bundle);
            vst3 = findVst3In (system, product.bundle);
            hasLv2 = lv2 != juce::File();
            hasVst3 = vst3 != juce::File();
            where = "system";
        }

        if (! hasLv2 && ! hasVst3)
            continue;

        auto version = bundleVersion (hasLv2 ? lv2 : vst3);
        HostView host;

        if (hasLv2)
            host = HostCheck::lv2 (lv2);

        if (host.visible && hasVst3)
            host = HostCheck::vst3 (vst3);

        installed[slug] = { version.isEmpty() ? juce::String ("0") : version, where, host };
    }

    return installed;
}
