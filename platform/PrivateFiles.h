#pragma once
#include <juce_core/juce_core.h>

#include <optional>
#include <string>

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

    // The same for bytes that are not text.
    bool replaceWithBytes (const juce::File& file, const std::string& bytes);

    // The whole file, when it is one this user keeps to themselves: a regular file (not a link),
    // owned by this user, with no permissions for group or others, at most maxBytes long.
    // nullopt for anything else (missing, foreign, too large, unreadable): a file that breaks
    // these rules was not written by replaceWithText and is not to be believed.
    std::optional<std::string> readOwn (const juce::File& file, size_t maxBytes);

    // What a path is, judged by the rules readOwn keeps (the path itself, links not followed).
    enum class Standing { missing, own, openToOthers, notAFile, foreign };
    Standing standingOf (const juce::File& file);
}
