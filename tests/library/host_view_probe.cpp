// One run of the app's host's-eye check, as a process of its own, so a test can show what the
// next start of the app would reuse:
//
//   host_view_probe lv2|vst3 <bundle>
//       -> visible=<0|1> drawn=<views drawn rather than reused> reason=<text>
//
// The views are kept in the data folder of the environment's XDG_DATA_HOME, as the app keeps them.
#include "library/HostCheck.h"

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 3 || (std::strcmp (argv[1], "lv2") != 0 && std::strcmp (argv[1], "vst3") != 0))
    {
        std::fprintf (stderr, "usage: host_view_probe lv2|vst3 <bundle>\n");
        return 2;
    }

    const juce::File bundle (juce::String::fromUTF8 (argv[2]));
    const auto view = std::strcmp (argv[1], "lv2") == 0 ? HostCheck::lv2 (bundle) : HostCheck::vst3 (bundle);
    HostCheck::keep();
    std::printf ("visible=%d drawn=%d reason=%s\n", view.visible ? 1 : 0, HostCheck::viewsDrawn(), view.reason.toRawUTF8());
    return 0;
}
