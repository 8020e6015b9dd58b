#pragma once
#include <juce_core/juce_core.h>

// Whether a music program would find an installed plug-in, checked the way hosts look at a
// bundle: an LV2 needs a manifest.ttl that parses and names a plug-in whose binary is in the
// bundle; a VST3 needs Contents/<machine>-linux/<name>.so, an ELF shared object for this
// machine. The reason is in words for musicians, to follow "Your music software won't see
// this plug-in: ".
//
// Threads: any; blocking file reads; checks may run side by side. Results are kept per bundle
// and reused while the files they were drawn from are unchanged (the same file, size, and
// modification and change times, as each was before it was read), so repeated scans cost a few
// file stats. They outlive the
// process in the data folder (keep), so the first scan of the next run costs the same.
struct HostView
{
    bool visible = true;
    juce::String reason;    // empty when visible
    juce::String version;   // an LV2's version as its Turtle data states it (doap:revision, else
                            // lv2:minorVersion.microVersion); empty when none
};

namespace HostCheck
{
    HostView lv2 (const juce::File& bundle);
    HostView vst3 (const juce::File& bundle);

    // Writes the views of the bundles looked at in this run to the data folder, when any was
    // drawn since the last write; the first check of a run reads them back. Blocking.
    void keep();

    // How many views this process drew rather than reused.
    int viewsDrawn();
}
