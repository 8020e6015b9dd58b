/*
 * Turns the text of an update feed into a list of items fit to install and picks the newest one
 * after a given version. parse walks the XML tree with the small lookup helpers, copies what it
 * finds into an Item and keeps the item only if it passes the final test, so newestAfter never
 * meets a version it can't order. Both the choice here and the callers' own checks rest on
 * compareVersions. Nothing is kept between calls.
 */
#include "platform/update/UpdateFeed.h"
#include "platform/BoundedRead.h"
#include "platform/SafeXml.h"

namespace
{
    // Whitespace between tags appears as text nodes in the same sibling list, so the node type is
    // tested before the name. Null is accepted, which lets parse pass a missing root straight in.
    bool isElement (const xmlNode* node, const char* localName)
    {
        return node != nullptr && node->type == XML_ELEMENT_NODE && SafeXml::localName (node->name) == localName;
    }

    // Children are matched by local name, so "sparkle:version" is found whatever the prefix.
    const xmlNode* child (const xmlNode& parent, const char* localName)
    {
        // Direct children only; when a name is repeated, the first one wins.
        for (auto* e = parent.children; e != nullptr; e = e->next)
            if (isElement (e, localName))
                return e;
        return nullptr;
    }

    // A missing element and one without readable text both give an empty string, so parse has a
    // single case to test before it falls back.
    juce::String childText (const xmlNode& parent, const char* localName)
    {
        if (auto* e = child (parent, localName))
            return SafeXml::text (e).value_or (juce::String());
        return {};
    }

    juce::String attribute (const xmlNode& e, const char* localName)
    {
        // libxml2 keeps attributes on a list of their own. The cast below works because xmlAttr
        // begins with the same fields as xmlNode.
        for (auto* a = e.properties; a != nullptr; a = a->next)
            if (SafeXml::localName (a->name) == localName)
                return SafeXml::text (reinterpret_cast<const xmlNode*> (a)).value_or (juce::String());
        return {};
    }

    // Numbers joined by single dots: what an install names its version tree after. Anything
    // else (a pre-release such as "1.3b1") is never installed, so it is never offered.
    bool isReleaseVersion (const juce::String& version)
    {
        if (version.isEmpty() || version.length() > 64)
            return false;
        // fromTokens keeps empty tokens, so "1..2", ".5" and "1." each yield an empty part and are
        // refused.
        for (const auto& number : juce::StringArray::fromTokens (version, ".", ""))
            if (number.isEmpty() || ! number.containsOnly ("0123456789"))
                return false;
        return true;
    }

    // The number is kept as its digits without leading zeros: a part of any length compares
    // right, where one cut to fit an integer would put "1.1000000000000000" before "1.999".
    struct Part
    {
        juce::String number;
        bool suffixed = false;
    };

    Part partOf (const juce::String& text)
    {
        Part part;
        // The suffix is judged against the digits before their zeros are trimmed, or "007" would
        // look suffixed. "010b2" gives number "10" and suffixed true; "0" gives an empty number,
        // which stands for zero.
        const auto digits = text.initialSectionContainingOnly ("0123456789");
        part.number = digits.trimCharactersAtStart ("0");
        part.suffixed = digits.length() < text.length();
        return part;
    }

    int compareNumbers (const juce::String& x, const juce::String& y)
    {
        // Without leading zeros, more digits means a larger number: "10" beats "9" on length
        // alone. At equal length the text order is the numeric order.
        if (x.length() != y.length())
            return x.length() < y.length() ? -1 : 1;
        return x.compare (y);
    }
}

namespace UpdateFeed
{
    std::optional<std::vector<Item>> parse (const std::string& bytes)
    {
        // Outside text: UTF-8 throughout before libxml2 or JUCE sees it. A feed never needs a DTD.
        if (! BoundedRead::isCleanUtf8 (bytes.data(), bytes.size()))
            return std::nullopt;

        // The document owns the nodes used below, so it has to live until the loop has copied
        // their text.
        const auto document = SafeXml::read (bytes, SafeXml::Doctype::refused);
        const xmlNode* root = document != nullptr ? xmlDocGetRootElement (document.get()) : nullptr;
        if (! isElement (root, "rss"))
            return std::nullopt;

        std::vector<Item> items;
        auto* channel = child (*root, "channel");
        // An RSS document without a channel counts as readable but empty, so check reports no
        // update rather than an unreadable feed.
        if (channel == nullptr)
            return items;

        for (auto* element = channel->children; element != nullptr; element = element->next)
        {
            if (! isElement (element, "item"))
                continue;

            auto* enclosure = child (*element, "enclosure");
            if (enclosure == nullptr)
                continue;

            Item item;
            item.version = childText (*element, "version");
            // The version may stand as a child element or as an attribute of the enclosure; the
            // element takes precedence.
            if (item.version.isEmpty())
                item.version = attribute (*enclosure, "version");
            item.shortVersion = childText (*element, "shortVersionString");
            if (item.shortVersion.isEmpty())
                item.shortVersion = attribute (*enclosure, "shortVersionString");
            if (item.shortVersion.isEmpty())
                item.shortVersion = item.version;
            item.notes = childText (*element, "description");
            item.url = attribute (*enclosure, "url");
            item.signature = attribute (*enclosure, "edSignature");

            const auto length = attribute (*enclosure, "length");
            // Fifteen digits stay far below the 64-bit limit, so the conversion can't overflow.
            // Any other text leaves the length at -1, and the test below drops the item.
            if (length.isNotEmpty() && length.containsOnly ("0123456789") && length.length() <= 15)
                item.length = length.getLargeIntValue();

            if (isReleaseVersion (item.version) && item.url.isNotEmpty() && item.length > 0 && item.signature.isNotEmpty())
                items.push_back (item);
        }

        return items;
    }

    int compareVersions (const juce::String& a, const juce::String& b)
    {
        const auto left = juce::StringArray::fromTokens (a.trim(), ".", "");
        const auto right = juce::StringArray::fromTokens (b.trim(), ".", "");

        // The shorter version is padded with "0" parts, which makes "1.2" equal to "1.2.0".
        for (int i = 0; i < juce::jmax (left.size(), right.size()); ++i)
        {
            const auto x = partOf (i < left.size() ? left[i] : juce::String ("0"));
            const auto y = partOf (i < right.size() ? right[i] : juce::String ("0"));

            if (const auto order = compareNumbers (x.number, y.number); order != 0)
                return order < 0 ? -1 : 1;
            // Suffixes matter only once the numbers tie, and their text isn't compared: "1.3b1"
            // and "1.3b2" come out equal.
            if (x.suffixed != y.suffixed)
                return x.suffixed ? -1 : 1;
        }

        return 0;
    }

    std::optional<Item> newestAfter (const std::vector<Item>& items, const juce::String& current)
    {
        std::optional<Item> newest;

        // The feed's order doesn't matter, except that the first of two equal versions is kept.
        for (const auto& item : items)
            if (compareVersions (item.version, current) > 0
                 && (! newest || compareVersions (item.version, newest->version) > 0))
                newest = item;

        return newest;
    }
}
