#include "platform/inspect/helper/PropertyList.h"
#include "platform/BoundedRead.h"
#include "platform/SafeXml.h"

#include <plist/plist.h>

#include <climits>
#include <memory>

namespace
{
    struct PlistFree { void operator() (plist_t node) const { plist_free (node); } };

    bool tagIs (const xmlNode* node, const char* tag)
    {
        return node->type == XML_ELEMENT_NODE && xmlStrcasecmp (node->name, reinterpret_cast<const xmlChar*> (tag)) == 0;
    }

    const xmlNode* nextElement (const xmlNode* node)
    {
        for (node = node->next; node != nullptr; node = node->next)
            if (node->type == XML_ELEMENT_NODE)
                return node;
        return nullptr;
    }

    // All the text inside an element; empty when it is not clean UTF-8.
    juce::String textOf (const xmlNode* node)
    {
        return SafeXml::text (node).value_or (juce::String());
    }
}

namespace PropertyList
{
    std::optional<juce::String> xmlTopLevelText (const std::string& bytes, const char* key)
    {
        // A plist names Apple's DTD; it is never loaded.
        const auto doc = SafeXml::read (bytes, SafeXml::Doctype::allowed);
        if (doc == nullptr)
            return std::nullopt;

        const xmlNode* root = xmlDocGetRootElement (doc.get());
        if (root == nullptr)
            return std::nullopt;

        const xmlNode* dict = nullptr;
        for (auto* child = root->children; child != nullptr && dict == nullptr; child = child->next)
            if (tagIs (child, "dict"))
                dict = child;

        if (dict == nullptr)
            return std::nullopt;

        for (auto* child = dict->children; child != nullptr; child = child->next)
        {
            if (! tagIs (child, "key") || textOf (child) != key)
                continue;

            if (const auto* value = nextElement (child))
                return textOf (value);

            return std::nullopt;
        }

        return std::nullopt;
    }

    juce::String topLevelString (const std::string& bytes, const char* key)
    {
        if (bytes.empty() || bytes.size() > (size_t) UINT32_MAX)
            return {};

        // XML is read by xmlTopLevelText alone, under libxml2's hostile-input settings: a
        // document it refuses must not come back in through libplist's own XML parser.
        if (! plist_is_binary (bytes.data(), (uint32_t) bytes.size()))
            return {};

        plist_t parsed = nullptr;
        plist_from_bin (bytes.data(), (uint32_t) bytes.size(), &parsed);
        const std::unique_ptr<void, PlistFree> root (parsed);

        if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
            return {};

        const auto item = plist_dict_get_item (root.get(), key);
        if (item == nullptr || plist_get_node_type (item) != PLIST_STRING)
            return {};

        // plist_get_string_val asserts (and aborts the app) on a string holding a NUL; the
        // pointer and length come back unchecked, so they are checked here.
        uint64_t length = 0;
        const char* value = plist_get_string_ptr (item, &length);
        if (value == nullptr || ! BoundedRead::isCleanUtf8 (value, (size_t) length))
            return {};

        return juce::String::fromUTF8 (value, (int) length);
    }
}
