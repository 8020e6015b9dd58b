#pragma once
#include "library/Product.h"

#include <functional>

// The product catalogue's intake: which entries of a library reply become catalogue entries,
// and the stored copy of the last good reply. Any thread.
namespace Catalogue
{
    // The valid entries of a library reply, by slug; the last valid element of a slug wins.
    // Entries whose slug could not name a folder, or whose bundle name could not safely name
    // a bundle file, are left out.
    ProductMap productsFrom (const juce::var& libraryReply);

    bool isUsableSlug (const juce::String& slug);
    bool isUsableBundleName (const juce::String& bundle);

    // Whether a reply of "hub-library" is a good one ("ok" is true), the only kind kept.
    bool isGoodLibrary (const juce::var& reply);

    // The stored reply, or void when there is none or it is not a JSON object.
    juce::var storedLibrary();
    // Replaces the stored reply (written beside, then moved over), readable by the user alone
    // in a folder only the user may enter: it holds the e-mail address and the tier. Failures
    // are ignored: the copy only matters when the site cannot be reached.
    void storeLibrary (const juce::var& reply);

    // Runs the work it is given only while the session the answer was asked for is still the
    // current one, and returns whether it ran (HubAuth::keepForSession, bound to a number).
    using SessionGuard = std::function<bool (const std::function<void()>& work)>;

    // Takes a "hub-library" answer in: a good reply (status 200) is remembered and stored;
    // with no reply (status 0) the stored one is remembered instead and returned. Returns void
    // when the stored reply was not used. Nothing is taken in once the session has changed.
    juce::var takeInLibrary (int status, const juce::var& reply,
                             const std::function<void (const juce::var&)>& rememberProducts,
                             const SessionGuard& sameSession);
}

// The stored copy of the last good library reply: "library.json" in the data folder. Builds
// the path only. Any thread.
juce::File libraryCache();
