/*
 * Works out the data folder afresh on each call: XDG_DATA_HOME=/srv/data gives /srv/data/Pelko,
 * while a relative value such as data falls through to the home directory.
 */
#include "platform/HubPaths.h"

#include <cstdlib>

namespace HubPaths
{
    juce::File dataFolder()
    {
        // juce's userApplicationDataDirectory is ~/.config on Linux: settings, not data.
        if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
            return juce::File (juce::String::fromUTF8 (xdg)).getChildFile ("Pelko");

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                   .getChildFile (".local").getChildFile ("share").getChildFile ("Pelko");
    }
}
