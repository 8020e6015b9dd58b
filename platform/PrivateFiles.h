#pragma once
#include <juce_core/juce_core.h>

// Files that hold something of the account's (its e-mail address, its tier) and must not be
// readable by other users of the machine. Any thread.
namespace PrivateFiles
{
    // Creates the folder (and any missing parents) and leaves it open to the user alone
    // (0700), also when it was there already. Returns whether it now is so.
    bool makePrivateFolder (const juce::File& folder);

    // Replaces the file's content as a whole: written to a new file beside it that only the
    // user may read or write (0600), then moved over it, so a reader sees the old or the new
    // text, never a part, and never a moment of wider permissions. Returns whether it worked.
    bool replaceWithText (const juce::File& file, const juce::String& text);
}
