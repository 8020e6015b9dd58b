#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <X11/Xlib.h>

namespace
{
    // A JUCE application installs an X error handler that ignores errors such as a BadWindow
    // from an embedded window whose process has died; a test program is no JUCE application,
    // so it gets Xlib's default handler, which exits. Give the tests what the app has.
    int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
