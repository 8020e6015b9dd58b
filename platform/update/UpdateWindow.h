#pragma once
#include <juce_gui_extra/juce_gui_extra.h>

// The updater's own window ("Software Update"): the waiting version with its release notes and
// the three choices, the download's progress, or one message with an OK button.
//
// Threads: message thread only.
class UpdateWindow : public juce::DocumentWindow
{
public:
    // Where the buttons sit in the window's content, for people reading a screenshot and for the
    // end-to-end test that clicks them (without a window manager the content starts at the
    // window's corner).
    static constexpr int width = 560, height = 400;
    static juce::Rectangle<int> skipBounds()    { return { 20, 352, 150, 30 }; }
    static juce::Rectangle<int> laterBounds()   { return { 270, 352, 130, 30 }; }
    static juce::Rectangle<int> installBounds() { return { 410, 352, 130, 30 }; }  // also "OK" and "Relaunch"

    UpdateWindow();
    ~UpdateWindow() override;

    void showChecking();
    void showAvailable (const juce::String& newVersion, const juce::String& currentVersion, const juce::String& notes);
    // The update exists but this copy cannot replace itself: the text says why; one OK button.
    void showAvailableElsewhere (const juce::String& newVersion, const juce::String& currentVersion,
                                 const juce::String& notes, const juce::String& why);
    // A newer version is already installed (this app was started before it): "Remind Me
    // Later" and "Relaunch".
    void showInstalled (const juce::String& installedVersion, const juce::String& currentVersion);
    void showProgress (const juce::String& heading, double fraction);   // fraction < 0: busy
    void showMessage (const juce::String& heading, const juce::String& text);

    void closeButtonPressed() override;

    std::function<void()> onInstall, onRelaunch, onRemindLater, onSkip, onDismiss;

private:
    struct Content;
    Content* content = nullptr;
    void trace() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateWindow)
};
