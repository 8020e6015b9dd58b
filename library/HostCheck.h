#pragma once
#include "platform/inspect/BundleFacts.h"

#include <juce_core/juce_core.h>

#include <vector>

// Whether a music program would find an installed plug-in, checked the way hosts look at a
// bundle: an LV2 needs a manifest.ttl that parses and names a plug-in whose binary is in the
// bundle; a VST3 needs Contents/<machine>-linux/<name>.so, an ELF shared object for this
// machine. The reason is in words for musicians, to follow "Your music software won't see
// this plug-in: ".
//
// The bundles' files are read by the inspect helper (InspectRun), in a process of its own behind
// its walls, never here; a bundle it could not read is "not checked". Views are kept per bundle
// and reused while the files they were drawn from are unchanged (the same file, size, and
// modification and change times, as each was before it was read), so repeated scans cost a few
// file stats and start no helper. They outlive the process in the data folder (keep), so the
// first scan of the next run costs the same; a view that could not be checked is kept for this
// run only, so the next start tries again.
//
// Threads: any but the message thread; blocking file stats and helper runs; checks may run side
// by side.
struct HostView
{
    bool visible = true;
    juce::String reason;    // empty when visible
    // What the bundle states as its version: a VST3's moduleinfo.json, then its Info.plist; an
    // LV2's Info.plist, then doap:revision, then lv2:minorVersion.microVersion. Empty when none.
    juce::String version;
    // An LV2's plug-ins with the versions lilv weighs copies by; empty when its manifest was not read.
    std::vector<BundleFacts::Plugin> plugins;
    // False when the helper gave no answer for the bundle (it crashed, was killed or was kept from
    // a file): nothing is known of it.
    bool checked = true;
};

namespace HostCheck
{
    HostView lv2 (const juce::File& bundle);
    HostView vst3 (const juce::File& bundle);

    // The views of these bundles (LV2s and VST3s, told apart by their names), in order: the kept
    // ones while fresh, all the others drawn in one run of the helper.
    std::vector<HostView> views (const std::vector<juce::File>& bundles);

    // The view of what the helper found in a bundle of that kind: the words and the version rules,
    // without the files (what the fuzz targets hold the readers' findings to).
    HostView viewFrom (BundleFacts::Kind kind, const BundleFacts::Report& report);

    // Writes the views of the bundles looked at in this run to the data folder, when any was
    // drawn since the last write; the first check of a run reads them back. Blocking.
    void keep();

    // How many views this process drew rather than reused.
    int viewsDrawn();
}
