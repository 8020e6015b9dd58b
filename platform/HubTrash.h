#pragma once
#include <juce_core/juce_core.h>

// The freedesktop Trash, through GIO: the item goes into the Trash of its file system with its
// .trashinfo, so the file manager can put it back where it was. (juce::File::moveToTrash on
// Linux moves the item into ~/.local/share/Trash/files without the info, so it cannot be
// restored.) Any thread; blocking.
namespace HubTrash
{
    // True when the file or folder is in the Trash now.
    bool moveToTrash (const juce::File& item);
}
