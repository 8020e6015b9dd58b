/*
 * Shows every stage of an update with a single set of widgets that is rearranged for each state. A
 * show method writes the texts, names the widgets it needs to Content::show and traces the result.
 * The right-hand button is shared between states, so a method that shows it must set both its
 * caption and its click handler, or those of the state before would remain. Choices leave through
 * the public callbacks, which may be empty, and closing the window is left to whoever handles
 * onDismiss.
 */
#include "platform/update/UpdateWindow.h"

#include <cstdio>
#include <cstdlib>

// Texts with characters beyond ASCII go through String::fromUTF8: a plain char* is taken as ASCII.
namespace
{
    const juce::Colour background (0xff18181b);
    const juce::Colour text (0xffe4e4e7);
    const juce::Colour muted (0xffa1a1aa);
}

struct UpdateWindow::Content : public juce::Component
{
    juce::Label heading, body, notesLabel;
    juce::TextEditor notes;
    // The bar keeps a reference to this value and polls it, so writing the number is enough to
    // move it. It has to be declared before the bar that is built from it.
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    juce::TextButton skip { "Skip This Version" }, later { "Remind Me Later" }, install { "Install Update" };

    Content()
    {
        heading.setFont (juce::Font (18.0f, juce::Font::bold));
        heading.setColour (juce::Label::textColourId, text);
        body.setFont (juce::Font (14.0f));
        body.setColour (juce::Label::textColourId, text);
        body.setJustificationType (juce::Justification::topLeft);
        notesLabel.setText ("Release Notes:", juce::dontSendNotification);
        notesLabel.setFont (juce::Font (13.0f, juce::Font::bold));
        notesLabel.setColour (juce::Label::textColourId, muted);
        notes.setMultiLine (true);
        notes.setReadOnly (true);
        notes.setCaretVisible (false);
        notes.setScrollbarsShown (true);

        // addChildComponent adds the widgets hidden. The heading and body are switched on once
        // below and stay on; the rest wait for show.
        for (auto* c : std::initializer_list<juce::Component*> { &heading, &body, &notesLabel, &notes, &progressBar,
                                                                 &skip, &later, &install })
            addChildComponent (c);
        heading.setVisible (true);
        body.setVisible (true);
        // Setting the size triggers resized, which puts the children in place.
        setSize (width, height);
    }

    void paint (juce::Graphics& g) override { g.fillAll (background); }

    void resized() override
    {
        heading.setBounds (20, 18, width - 40, 28);
        body.setBounds (20, 50, width - 40, 54);
        notesLabel.setBounds (20, 108, width - 40, 20);
        notes.setBounds (20, 130, width - 40, 200);
        // Overlaps the bottom of the notes, which reach down to 330. That works because no state
        // shows both; one that did would need a new layout.
        progressBar.setBounds (20, 300, width - 40, 24);
        // The buttons take their places from the header's functions, the same ones a test uses to
        // find where to click.
        skip.setBounds (skipBounds());
        later.setBounds (laterBounds());
        install.setBounds (installBounds());
    }

    // Hides everything that varies before showing the widgets asked for, so no state needs to know
    // which came before it. A new optional widget must join the list below, or it would linger
    // into later states.
    void show (std::initializer_list<juce::Component*> visible)
    {
        for (auto* c : std::initializer_list<juce::Component*> { &notesLabel, &notes, &progressBar, &skip, &later, &install })
            c->setVisible (false);
        for (auto* c : visible)
            c->setVisible (true);
    }
};

UpdateWindow::UpdateWindow()
    : DocumentWindow ("Software Update", background, DocumentWindow::closeButton, true)
{
    // setContentOwned takes over the deletion, so this pointer is only borrowed and stays valid
    // while the window keeps its content.
    content = new Content();
    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    centreWithSize (width, height);

    // The callbacks are looked up at the click, so the owner may assign them after construction.
    // The handlers of later and skip stay for good, while that of install is replaced as states
    // change.
    content->install.onClick = [this] { if (onInstall) onInstall(); };
    content->later.onClick = [this] { if (onRemindLater) onRemindLater(); };
    content->skip.onClick = [this] { if (onSkip) onSkip(); };
}

UpdateWindow::~UpdateWindow() = default;

// Closing by the title bar reports onDismiss, like the OK buttons, and not onRemindLater or
// onSkip.
void UpdateWindow::closeButtonPressed()
{
    if (onDismiss)
        onDismiss();
}

void UpdateWindow::showChecking()
{
    content->heading.setText (juce::String::fromUTF8 ("Checking for updates…"), juce::dontSendNotification);
    // The body is always visible, so text from the state before has to be cleared.
    content->body.setText ({}, juce::dontSendNotification);
    // A value below zero makes the bar show activity without a fraction.
    content->progress = -1.0;
    content->show ({ &content->progressBar });
    trace();
}

void UpdateWindow::showAvailable (const juce::String& newVersion, const juce::String& currentVersion, const juce::String& notes)
{
    content->heading.setText ("A new version of Pelko Hub is available!", juce::dontSendNotification);
    content->body.setText ("Pelko Hub " + newVersion + juce::String::fromUTF8 (" is now available—you have ") + currentVersion
                               + ". Would you like to install it now?",
                           juce::dontSendNotification);
    content->notes.setText (notes, false);
    content->install.setButtonText ("Install Update");
    content->show ({ &content->notesLabel, &content->notes, &content->skip, &content->later, &content->install });
    // An earlier state may have left this button dismissing or relaunching, so the install action
    // is put back.
    content->install.onClick = [this] { if (onInstall) onInstall(); };
    trace();
}

void UpdateWindow::showAvailableElsewhere (const juce::String& newVersion, const juce::String& currentVersion,
                                           const juce::String& notes, const juce::String& why)
{
    content->heading.setText ("A new version of Pelko Hub is available!", juce::dontSendNotification);
    // The reason follows a full stop and ends the text, so it should be passed as a complete
    // sentence.
    content->body.setText ("Pelko Hub " + newVersion + juce::String::fromUTF8 (" is now available—you have ") + currentVersion + ". " + why,
                           juce::dontSendNotification);
    content->notes.setText (notes, false);
    content->install.setButtonText ("OK");
    content->install.onClick = [this] { if (onDismiss) onDismiss(); };
    content->show ({ &content->notesLabel, &content->notes, &content->install });
    trace();
}

void UpdateWindow::showInstalled (const juce::String& installedVersion, const juce::String& currentVersion)
{
    content->heading.setText ("A new version of Pelko Hub is installed!", juce::dontSendNotification);
    content->body.setText ("Pelko Hub " + installedVersion + juce::String::fromUTF8 (" is installed—you're running ") + currentVersion
                               + ". Would you like to relaunch Pelko Hub now to use it?",
                           juce::dontSendNotification);
    content->install.setButtonText ("Relaunch");
    // Nothing is left to download here, so the shared button asks for a relaunch instead of an
    // install.
    content->install.onClick = [this] { if (onRelaunch) onRelaunch(); };
    content->show ({ &content->later, &content->install });
    trace();
}

// UpdateSteps::install reports its progress on the worker thread, so a fraction from there has to
// be passed to the message thread before it reaches this method.
void UpdateWindow::showProgress (const juce::String& heading, double fraction)
{
    // Compared before the heading is overwritten. Repeated calls that only move the fraction, say
    // from 0.1 to 0.2, then trace one line for the heading instead of one for each step.
    const bool changed = content->heading.getText() != heading;
    content->heading.setText (heading, juce::dontSendNotification);
    content->body.setText ({}, juce::dontSendNotification);
    content->progress = fraction;
    content->show ({ &content->progressBar });
    if (changed)
        trace();
}

void UpdateWindow::showMessage (const juce::String& heading, const juce::String& message)
{
    content->heading.setText (heading, juce::dontSendNotification);
    content->body.setText (message, juce::dontSendNotification);
    content->install.setButtonText ("OK");
    // Replaces whatever the button did before, so that OK can't start an install or a relaunch.
    content->install.onClick = [this] { if (onDismiss) onDismiss(); };
    content->show ({ &content->install });
    trace();
}

// With PELKO_HUB_TRACE_UPDATES set, every state the window shows is written to standard error,
// so end-to-end tests can read what a person would read.
void UpdateWindow::trace() const
{
    if (std::getenv ("PELKO_HUB_TRACE_UPDATES") == nullptr)
        return;
    // The strings returned by getText are temporaries that live until the call ends, which is long
    // enough for the raw pointers taken from them.
    std::fprintf (stderr, "pelko-hub: update window: %s | %s\n", content->heading.getText().toRawUTF8(),
                  content->body.getText().toRawUTF8());
    // Sends the line out at once, so a test waiting for it doesn't depend on how the stream is
    // buffered.
    std::fflush (stderr);
}
