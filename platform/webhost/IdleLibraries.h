#pragma once

#include "ResidentCode.h"

// Libraries WebKit loads into the web host and the page's web process that neither ever runs
// once the page is up: Mesa's LLVM (loaded with the EGL display WebKit opens at start; it compiles
// shaders, and with compositing off nothing draws with GL) and flite (speech synthesis, which the
// page does not use). Their start-up pages are given back once the page has loaded; anything that
// does run them later maps them again.
namespace idleLibraries
{
    // Any thread.
    inline size_t release()
    {
        return residentCode::releaseLibraries ({ "libLLVM", "libflite" });
    }

    // The message the web host sends the page's web process for the same.
    constexpr const char* message = "pelko-hub.release-idle-libraries";
}
