#include "platform/SafeXml.h"
#include "platform/BoundedRead.h"
#include "platform/ReaderGuards.h"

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

    // Called by the parser for every entity declaration, before any reference to it is read.
    // libxml2 2.9 lets one large internal entity referenced many times through its amplification
    // check (a 1 MiB plist took 14 s and 743 MB to read), and nothing we read needs entities of
    // its own: the first declaration ends the parse.
    void refuseEntity (void* parser, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
    {
        auto* context = static_cast<xmlParserCtxtPtr> (parser);
        *static_cast<bool*> (context->_private) = true;
        xmlStopParser (context);
    }

    struct ParserFree { void operator() (xmlParserCtxtPtr context) const { xmlFreeParserCtxt (context); } };
}

namespace SafeXml
{
    Document read (const std::string& bytes, Doctype doctype)
    {
        if (bytes.empty() || bytes.size() > (size_t) INT_MAX)
            return {};

        initialiseXml();
        const std::unique_ptr<xmlParserCtxt, ParserFree> parser (xmlNewParserCtxt());
        if (parser == nullptr)
            return {};

        bool declaresEntity = false;
        parser->_private = &declaresEntity;
        int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

        if (ReaderGuards::on())
        {
            parser->sax->entityDecl = refuseEntity;
            parser->sax->unparsedEntityDecl = [] (void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
            {
                refuseEntity (context, nullptr, 0, nullptr, nullptr, nullptr);
            };
        }
        else
        {
            options |= XML_PARSE_NOENT | XML_PARSE_HUGE;   // what libxml2 does when told to trust the text
        }

        Document doc (xmlCtxtReadMemory (parser.get(), bytes.data(), (int) bytes.size(), nullptr, nullptr, options));
        if (declaresEntity || doc == nullptr || xmlDocGetRootElement (doc.get()) == nullptr)
            return {};

        // A property list carries only the public DOCTYPE line; declarations of its own (an
        // internal subset) are refused with the rest.
        if (ReaderGuards::on() && doc->intSubset != nullptr && (doctype == Doctype::refused || doc->intSubset->children != nullptr))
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
