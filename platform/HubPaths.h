#pragma once
#include <juce_core/juce_core.h>

// Where the application keeps its own files. Any thread; builds paths only, creates nothing.
namespace HubPaths
{
    // $XDG_DATA_HOME/Pelko, or ~/.local/share/Pelko when XDG_DATA_HOME is unset, empty or not
    // an absolute path (the XDG rule for a relative value).
    juce::File dataFolder();
}
