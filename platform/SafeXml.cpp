/*
 * Wraps libxml2 so that callers get an owned document from read and juce strings from its nodes.
 * read turns down input before, during and after the parse, and localName and text check for clean
 * UTF-8 before a juce::String is made. Nodes belong to the Document, so it must outlive their use.
 */
#include "platform/SafeXml.h"
#include "platform/BoundedRead.h"

#include <libxml/parser.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace
{
    // libxml2 sets up its globals once; doing it first keeps parses on several threads safe.
    void initialiseXml()
    {
        static std::once_flag once;
        std::call_once (once, [] { xmlInitParser(); });
    }
}

namespace SafeXml
{
    Document read (const std::string& bytes, Doctype doctype)
    {
        // xmlReadMemory takes an int length, so anything larger is refused instead of wrapping in
        // the cast.
        if (bytes.empty() || bytes.size() > (size_t) INT_MAX)
            return {};

        initialiseXml();
        // The two NO flags keep parse errors off stderr; without a recovery flag, malformed input
        // gives a null document.
        Document doc (xmlReadMemory (bytes.data(), (int) bytes.size(), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (doc == nullptr || xmlDocGetRootElement (doc.get()) == nullptr)
            return {};

        // libxml2 creates intSubset for any DOCTYPE, also one with no declarations of its own.
        if (doctype == Doctype::refused && doc->intSubset != nullptr)
            return {};

        return doc;
    }

    juce::String localName (const xmlChar* name)
    {
        if (name == nullptr)
            return {};
        const auto* text = reinterpret_cast<const char*> (name);
        const auto size = std::strlen (text);
        if (! BoundedRead::isCleanUtf8 (text, size))
            return {};
        // A name without a colon comes back whole, and a:b:c gives c.
        return juce::String::fromUTF8 (text, (int) size).fromLastOccurrenceOf (":", false, false);
    }

    std::optional<juce::String> text (const xmlNode* node)
    {
        xmlChar* content = xmlNodeGetContent (node);
        // No content counts as empty text; nullopt is kept for text that is not clean UTF-8.
        if (content == nullptr)
            return juce::String();

        const auto* raw = reinterpret_cast<const char*> (content);
        const auto size = std::strlen (raw);
        std::optional<juce::String> result;
        if (BoundedRead::isCleanUtf8 (raw, size))
            result = juce::String::fromUTF8 (raw, (int) size).trim();
        // libxml2 allocated this copy for the caller, so it is freed with xmlFree on both
        // outcomes; result holds its own text.
        xmlFree (content);
        return result;
    }
}
