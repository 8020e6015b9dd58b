/*
 * Gets one top-level value out of property list bytes in two ways. xmlTopLevelText walks the
 * libxml2 tree and returns the text of whichever element follows the key, while topLevelString
 * lets libplist parse and accepts only a string node. Both hold the parsed tree in a smart
 * pointer, so every early return frees it, and text becomes a juce::String only after passing the
 * UTF-8 check.
 */
#include "platform/PropertyList.h"
#include "platform/BoundedRead.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <plist/plist.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
    struct PlistFree { void operator() (plist_t node) const { plist_free (node); } };
    struct DocFree { void operator() (xmlDoc* doc) const { xmlFreeDoc (doc); } };

    // libxml2 sets up its globals once; doing it first keeps parses on several threads safe.
    void initialiseXml()
    {
        static std::once_flag once;
        std::call_once (once, [] { xmlInitParser(); });
    }

    bool tagIs (const xmlNode* node, const char* tag)
    {
        // The type test comes first because text and comment nodes are siblings of elements too.
        // Case is ignored, so "Dict" matches "dict".
        return node->type == XML_ELEMENT_NODE && xmlStrcasecmp (node->name, reinterpret_cast<const xmlChar*> (tag)) == 0;
    }

    const xmlNode* nextElement (const xmlNode* node)
    {
        // Skips the whitespace between tags, which libxml2 keeps as text nodes.
        for (node = node->next; node != nullptr; node = node->next)
            if (node->type == XML_ELEMENT_NODE)
                return node;
        return nullptr;
    }

    // All the text inside an element, as libxml2 hands it out: always valid UTF-8.
    juce::String textOf (const xmlNode* node)
    {
        // This is a copy the caller must release with xmlFree, also when the check below rejects
        // it and the result stays empty.
        xmlChar* content = xmlNodeGetContent (node);
        if (content == nullptr)
            return {};
        const auto size = std::strlen (reinterpret_cast<const char*> (content));
        juce::String text;
        if (BoundedRead::isCleanUtf8 (reinterpret_cast<const char*> (content), size))
            text = juce::String::fromUTF8 (reinterpret_cast<const char*> (content), (int) size);
        xmlFree (content);
        return text.trim();
    }
}

namespace PropertyList
{
    std::optional<juce::String> xmlTopLevelText (const std::string& bytes, const char* key)
    {
        // xmlReadMemory takes its size as an int, so a longer input must be turned away before the
        // cast.
        if (bytes.empty() || bytes.size() > (size_t) INT_MAX)
            return std::nullopt;

        initialiseXml();
        const std::unique_ptr<xmlDoc, DocFree> doc (xmlReadMemory (bytes.data(), (int) bytes.size(), nullptr, nullptr,
                                                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (doc == nullptr)
            return std::nullopt;

        const xmlNode* root = xmlDocGetRootElement (doc.get());
        if (root == nullptr)
            return std::nullopt;

        // Takes the first dict directly under the root; deeper ones are not searched.
        const xmlNode* dict = nullptr;
        for (auto* child = root->children; child != nullptr && dict == nullptr; child = child->next)
            if (tagIs (child, "dict"))
                dict = child;

        if (dict == nullptr)
            return std::nullopt;

        // Visits direct children only, so a key inside a nested dict never matches. The first
        // match decides, even if the key is repeated.
        for (auto* child = dict->children; child != nullptr; child = child->next)
        {
            if (! tagIs (child, "key") || textOf (child) != key)
                continue;

            // The value's type is not looked at: an integer element holding 5 gives "5". A key
            // with no element after it gives nullopt.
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

        plist_t parsed = nullptr;
        plist_from_memory (bytes.data(), (uint32_t) bytes.size(), &parsed);
        // Takes ownership at once; parsed stays null when the parse fails, which the next test
        // catches.
        const std::unique_ptr<void, PlistFree> root (parsed);

        if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
            return {};

        // The item belongs to root and must not be freed separately.
        const auto item = plist_dict_get_item (root.get(), key);
        if (item == nullptr || plist_get_node_type (item) != PLIST_STRING)
            return {};

        // plist_get_string_val asserts (and aborts the app) on a string holding a NUL; the
        // pointer and length come back unchecked, so they are checked here.
        uint64_t length = 0;
        // The pointer leads into the node's own memory, so the text is copied out before root is
        // freed on return.
        const char* value = plist_get_string_ptr (item, &length);
        if (value == nullptr || ! BoundedRead::isCleanUtf8 (value, (size_t) length))
            return {};

        return juce::String::fromUTF8 (value, (int) length);
    }
}
