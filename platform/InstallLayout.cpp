/*
 * Recognises an installed copy by the shape of the folders around the executable. locate and
 * programPath both start from runningExecutable and let locateFor judge it; nothing is cached, so
 * a changed link shows at the next call.
 */
#include "platform/InstallLayout.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    bool isSymlink (const juce::File& f)
    {
        // lstat looks at the link itself; stat would follow it and never report one.
        struct stat st {};
        return lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);
    }
}

namespace InstallLayout
{
    bool isVersionName (const juce::String& name)
    {
        // 1.2.0 passes; current, 1.2-beta and .1 do not. Refusing a leading dot also keeps out the
        // folder names . and .. themselves.
        return name.isNotEmpty() && name.containsOnly ("0123456789.") && ! name.startsWith (".");
    }

    juce::File runningExecutable()
    {
        char path[4096];
        const auto n = readlink ("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0)
            return {};
        // readlink adds no terminator; the size passed above leaves one byte for it.
        path[n] = 0;
        return juce::File (juce::String::fromUTF8 (path));
    }

    juce::File programPath()
    {
        const auto running = runningExecutable();
        if (const auto layout = locateFor (running))
        {
            // With trees at /usr/local/libexec/pelko-hub, two parents up is /usr/local, giving
            // /usr/local/bin/pelko-hub.
            const auto launcher = layout->trees.getParentDirectory().getParentDirectory().getChildFile ("bin").getChildFile ("pelko-hub");
            // existsAsFile follows the link, so a dangling launcher is passed over for the running
            // program.
            if (isSymlink (launcher) && launcher.existsAsFile())
                return launcher;
        }
        return running;
    }

    std::optional<Layout> locateFor (const juce::File& executable)
    {
        if (executable == juce::File() || ! executable.existsAsFile())
            return std::nullopt;

        Layout layout { executable.getParentDirectory().getParentDirectory(), executable.getParentDirectory() };
        if (! isSymlink (layout.trees.getChildFile ("current")) || ! isVersionName (layout.running.getFileName()))
            return std::nullopt;

        return layout;
    }

    std::optional<Layout> locate()
    {
        return locateFor (runningExecutable());
    }
}
