/*
 * Refreshes the catalogue through the site call, then compares its versions with those found on
 * disk and counts the newer ones. The session number read before the call ties the reply to its
 * session: the guard is asked when the reply is taken in and again before counting. Status 0
 * passes on to the stored reply, while a refusal or a malformed library ends the check without a
 * count.
 */
#include "library/UpdateCheck.h"
#include "library/Catalogue.h"

#include <cstdlib>

namespace
{
    juce::StringArray piecesOf (const juce::String& version)
    {
        juce::StringArray pieces;
        if (version.isEmpty())
            return pieces;

        pieces.addTokens (version, ".", {});   // keeps empty pieces: "1..2" has three
        return pieces;
    }

    // Missing pieces read as 0, so "1.2" equals "1.2.0"; "3-beta" reads as 3.
    int numberOf (const juce::StringArray& pieces, int index)
    {
        return index < pieces.size() ? std::atoi (pieces[index].toRawUTF8()) : 0;
    }
}

namespace UpdateCheck
{
    bool isNewer (const juce::String& available, const juce::String& installed)
    {
        const auto a = piecesOf (available);
        const auto b = piecesOf (installed);

        // The first differing piece decides: "1.10" is newer than "1.9" because 10 > 9, though as
        // text it would sort lower.
        for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
        {
            const auto x = numberOf (a, i);
            const auto y = numberOf (b, i);
            if (x != y)
                return x > y;
        }

        return false;
    }

    int countUpdates (const ProductMap& products, const InstalledMap& installed)
    {
        int count = 0;

        for (const auto& [slug, product] : products)
        {
            const auto found = installed.find (slug);
            // An unknown or empty installed version would compare as 0 and make nearly any
            // catalogue version look like an update, so it isn't counted.
            if (found == installed.end() || ! product.installable || ! found->second.versionKnown || found->second.version.isEmpty())
                continue;

            if (isNewer (product.version, found->second.version))
                ++count;
        }

        return count;
    }

    std::optional<int> run (const Context& context)
    {
        if (context.shuttingDown != nullptr && context.shuttingDown->load())
            return std::nullopt;

        if (! context.haveSession())
            return std::nullopt;

        // Must be read before the site call: read afterwards, it could name a session begun during
        // the call, and the guard would let the old account's reply in.
        const auto session = context.sessionNumber();

        int status = 0;
        const auto reply = context.callFunction ("hub-library", status, {});

        // A refusal of the site leaves catalogue, stored reply and count as they were.
        if (status != 0 && ! (status == 200 && Catalogue::isGoodLibrary (reply)))
            return std::nullopt;

        Catalogue::takeInLibrary (status, reply, context.rememberProducts, [&] (const std::function<void()>& work)
        {
            return context.keepForSession (session, work);
        });

        // A check that outlived its session reports nothing: its count would be the old account's.
        if (! context.keepForSession (session, [] {}))
            return std::nullopt;

        // One copy serves both the scan and the count, so a catalogue change in between can't make
        // them disagree.
        const auto products = context.products();
        return countUpdates (products, scanInstalled (products));
    }
}
