#pragma once

#include "platform/webhost/helper/ResidentCode.h"

// What the web host gives back, in itself and, asked by message, in the page's web process
// (WebProcessExtension).
namespace memoryRelease
{
    // While the window is hidden: code and constant data, of every object.
    constexpr const char* codePagesMessage = "pelko-hub.release-code-pages";

    // Once the page is up: the start-up pages of the libraries WebKit loads into both processes
    // that neither ever runs. Mesa's LLVM (loaded with the EGL display WebKit opens at start) only
    // compiles shaders, and with compositing off nothing draws with GL; flite is speech synthesis,
    // which the page does not use. Anything that does run them later maps them again.
    constexpr const char* idleLibrariesMessage = "pelko-hub.release-idle-libraries";

    // Any thread.
    inline size_t releaseIdleLibraries()
    {
        return residentCode::releaseLibraries ({ "libLLVM", "libflite" });
    }
}
