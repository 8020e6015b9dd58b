#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// No message thread: the install pipeline runs on plain threads, as on the app's install pool.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
