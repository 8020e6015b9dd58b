/*
 * Builds the policy string in one pass over the page text, keeping no state between calls. Inline
 * script and style bodies are hashed from the HTML passed in, so it must be exactly the text
 * served: one changed space inside a block changes its hash and the browser refuses it. A plain
 * http site adds one image source.
 */
#include "web/PagePolicy.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
    // 'sha256-…' sources for the text of every <tag …>…</tag> block without a src attribute.
    juce::String hashesOf (const juce::String& html, const juce::String& tag)
    {
        juce::String sources;
        // Only for finding tags in any case; positions found here also index html, whose original
        // case the hash needs.
        const auto lower = html.toLowerCase();
        int from = 0;

        for (;;)
        {
            const int open = lower.indexOf (from, "<" + tag);
            if (open < 0)
                break;

            const int openEnd = lower.indexOf (open, ">");
            const int close = lower.indexOf (openEnd, "</" + tag);
            if (openEnd < 0 || close < 0)
                break;

            const auto attributes = lower.substring (open + 1 + tag.length(), openEnd);
            // "<scripts…" or "<styled…" would be other elements.
            const bool ownTag = attributes.isEmpty() || juce::CharacterFunctions::isWhitespace (attributes[0]);

            if (ownTag && ! attributes.contains ("src="))
            {
                const auto body = html.substring (openEnd + 1, close).toStdString();
                const auto digest = juce::SHA256 (body.data(), body.size()).getRawData();
                sources << " 'sha256-" << juce::Base64::toBase64 (digest.getData(), digest.getSize()) << "'";
            }

            // Resumes past the closing tag's name, 8 characters on for "</script", so a block's
            // body is not searched for further tags.
            from = close + 2 + tag.length();
        }

        return sources;
    }
}

namespace PagePolicy
{
    juce::String contentSecurityPolicy (const juce::String& html, const juce::String& siteUrl)
    {
        juce::String siteImages;
        if (siteUrl.startsWithIgnoreCase ("http://"))
        {
            const auto host = siteUrl.substring (7).upToFirstOccurrenceOf ("/", false, false).toLowerCase();
            // A setting, but it goes into a header: only host and port characters.
            if (host.isNotEmpty() && host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789.-:[]"))
                siteImages = " http://" + host;
        }

        return "default-src 'none'"
               "; script-src 'self'" + hashesOf (html, "script")
             + "; style-src 'self'" + hashesOf (html, "style")
             + "; style-src-attr 'unsafe-inline'"
               "; img-src https: data:" + siteImages
             + "; font-src 'self'"
               "; connect-src 'none'"
               "; frame-src 'none'; child-src 'none'; object-src 'none'"
               "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    }
}
