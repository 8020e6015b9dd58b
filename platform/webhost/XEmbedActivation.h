#pragma once

// Tells an embedded XEmbed client whether the window holding it is the active one
// (XEMBED_WINDOW_ACTIVATE / XEMBED_WINDOW_DEACTIVATE), as the protocol asks of an embedder.
// JUCE's XEmbedComponent sends the activation once, when it is first shown, and never again; a
// client then believes it is active for good, and a screen reader never hears that the window
// came back. Can go when XEmbedComponent sends both on every activation change.
//
// Message thread only. Does nothing when there is no X display.
void sendXEmbedActivation (unsigned long clientWindow, bool active);
