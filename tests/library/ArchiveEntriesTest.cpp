// What an unpacked bundle's links may be: each must lead to a place inside its bundle when the
// kernel resolves it, following the links it passes through. Trees of real links on disk.
#include "library/ArchiveEntries.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utility>
#include <vector>

TEST (ArchiveEntries, LinksMustLeadInsideTheirBundleAsTheKernelFollowsThem)
{
    using Links = std::vector<std::pair<const char*, const char*>>;   // link inside the bundle -> its target
    struct Case
    {
        const char* name;
        Links links;
        bool allowed;
    };
    const Case cases[] = {
        // A framework as macOS lays it out: links through a link, all inside.
        { "a framework's links", { { "Contents/Frameworks/Core.framework/Versions/Current", "A" },
                                   { "Contents/Frameworks/Core.framework/Core", "Versions/Current/Core" },
                                   { "Contents/Frameworks/Core.framework/Resources", "Versions/Current/Resources" } }, true },
        { "a link to the bundle's own top", { { "Contents/top", ".." } }, true },
        { "a link into a folder that is not there", { { "Contents/later", "Missing/file.txt" } }, true },
        { "a climbing link", { { "Contents/up", "../../elsewhere" } }, false },
        { "an absolute link", { { "Contents/zero", "/dev/zero" } }, false },
        // Each text stays inside; followed, "up" is the bundle's parent and "secret" ends two
        // folders above the bundle.
        { "a chain through links", { { "here", "." }, { "up", "here/.." }, { "home", "up/.." },
                                     { "Contents/Resources/secret", "../../home/secret.txt" } }, false },
        { "links round in a loop", { { "Contents/a", "b/x" }, { "Contents/b", "a/y" } }, false },
    };

    const auto scratch = juce::File::createTempFile ("pelko-archive-entries");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        scratch.deleteRecursively();
        const auto unpacked = scratch.getChildFile ("unpacked");
        const auto bundle = unpacked.getChildFile ("Aurora.vst3");
        ASSERT_TRUE (bundle.getChildFile ("Contents/Resources").createDirectory());
        ASSERT_TRUE (bundle.getChildFile ("Contents/Frameworks/Core.framework/Versions/A/Resources").createDirectory());
        ASSERT_TRUE (bundle.getChildFile ("Contents/Frameworks/Core.framework/Versions/A/Core").replaceWithText ("core"));
        ASSERT_TRUE (scratch.getChildFile ("secret.txt").replaceWithText ("the user's own\n"));

        for (const auto& [link, target] : c.links)
            ASSERT_EQ (::symlink (target, bundle.getChildFile (link).getFullPathName().toRawUTF8()), 0) << link;

        EXPECT_EQ (ArchiveEntries::onlyPlainEntries (unpacked, { bundle }), c.allowed);
    }
    scratch.deleteRecursively();
}
