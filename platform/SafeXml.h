#pragma once
#include <juce_core/juce_core.h>

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>

// XML from outside (the update feed, a bundle's Info.plist) read with libxml2 set for hostile
// input: no network, no DTD loading, no entity declarations (a document that declares one is
// refused as soon as the parser meets it), and libxml2's own depth limit (256 levels;
// XML_PARSE_HUGE is never set). Only the text of the tree it gives back reaches JUCE,
// and only when it is clean UTF-8. Any thread.
namespace SafeXml
{
    struct DocumentFree { void operator() (xmlDoc* doc) const { xmlFreeDoc (doc); } };
    using Document = std::unique_ptr<xmlDoc, DocumentFree>;

    enum class Doctype { allowed, refused };

    // The parsed document, or nothing when the bytes are not well-formed XML, nest deeper than
    // the limit, declare an entity, or carry a DOCTYPE where it is refused. Where a DOCTYPE is
    // allowed, it may only name its DTD: one with declarations of its own is refused.
    Document read (const std::string& bytes, Doctype doctype);

    // A tag's or attribute's name without its prefix ("sparkle:version" gives "version"), also
    // when the prefix was never declared and libxml2 kept it in the name.
    juce::String localName (const xmlChar* name);

    // All the text inside a node (an element or an attribute), trimmed; nothing when it is not
    // clean UTF-8 (no NUL).
    std::optional<juce::String> text (const xmlNode* node);
}
