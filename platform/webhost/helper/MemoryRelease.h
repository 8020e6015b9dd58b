#pragma once

#include "platform/webhost/helper/ResidentCode.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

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

    // With PELKO_HUB_TRACE_LOAD set, says on standard error what was given back. The helper and
    // the web process share the app's standard error: one write per line keeps another
    // process's line from landing in the middle of it (a pipe takes up to PIPE_BUF bytes whole).
    inline void trace (const char* process, size_t bytes, const char* what)
    {
        if (std::getenv ("PELKO_HUB_TRACE_LOAD") == nullptr)
            return;

        const auto line = std::string (process) + ": gave back " + std::to_string (bytes >> 20) + " MB of " + what + "\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line.data(), line.size());
    }

    // Any thread.
    inline size_t releaseIdleLibraries()
    {
        return residentCode::releaseLibraries ({ "libLLVM", "libflite" });
    }
}
