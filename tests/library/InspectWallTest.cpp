// The inspect helper's walls, each on its own: with the readers' own checks switched off (the
// unguarded helper, a test build), a bundle that would crash, exhaust or hang the reader, or send
// it to a file outside the plug-in folders, costs a "not checked" verdict and never the app (this
// test process). And the app's side reads the helper's answers as hostile: a helper that dies,
// hangs or answers garbage leaves its bundles not checked. The unpack's walls likewise: an entry
// that would land outside the work folder is stopped by the kernel when our checks are off.
#include "library/HostCheck.h"
#include "library/HostViewStore.h"
#include "library/InstalledScan.h"
#include "platform/inspect/InspectRun.h"
#include "platform/inspect/InspectUnpack.h"
#include "platform/ArchivePipe.h"
#include "LibraryFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace LibraryFiles;

namespace
{
    // Compared word for word with the verdict's reason below, so a new wording of that sentence
    // has to be made here too.
    const juce::String notChecked ("its files couldn't be checked, and may be damaged");

    // The tests write and delete plug-in folders under this path, which is why they first assert
    // that it holds "pelko-" and so isn't a real home.
    juce::File home()  { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    const char* const prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix dman: <http://lv2plug.in/ns/ext/dynmanifest#> .\n";

    // `before` lands between the prefixes and the plug-in, so it must be whole statements with
    // their own full stop. `extra` lands inside the plug-in's statement, ahead of its closing
    // stop, so it must start with " ;" to add another property.
    juce::String manifest (const juce::String& before = {}, const juce::String& extra = {})
    {
        return juce::String (prefixes) + before + "<https://pelko.audio/plugins/synth> a lv2:Plugin ;\n"
               "    doap:name \"Synth\" ;\n"
               "    lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] ;\n"
               "    lv2:binary <synth.so>" + extra + " .\n";
    }

    // An Info.plist whose one string expands to ten gigabytes: ten entities, each ten of the last.
    juce::String expandingPlist()
    {
        juce::String entities ("<!ENTITY e0 \"0123456789\">\n");
        // Level 1 is "&e0;" ten times, 100 characters once expanded; level 9 is ten to the tenth.
        // The file itself stays under a kilobyte, so its size on disk gives no hint of what a
        // parser that resolves &e9; would have to hold.
        for (int level = 1; level <= 9; ++level)
        {
            juce::String body;
            for (int i = 0; i < 10; ++i)
                body << "&e" << (level - 1) << ";";
            entities << "<!ENTITY e" << level << " \"" << body << "\">\n";
        }
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n" + entities + "]>\n"
               "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>&e9;</string></dict></plist>\n";
    }

    struct Scanned
    {
        // Stays at its defaults when the scan doesn't list the product.
        HostView view;
        int runs = 0;
    };

    // The LV2 in the user's folder, scanned by the given helper.
    Scanned scanWith (const char* helper)
    {
        // The environment belongs to the whole process, so the helper is named just for the length
        // of the scan and later tests don't inherit it.
        setenv ("PELKO_HUB_INSPECT", helper, 1);
        const auto before = InspectRun::runsStarted();
        const auto installed = scanInstalled ({ { "synth", Product { "Synth", "Synth", "1.0", true } } });
        unsetenv ("PELKO_HUB_INSPECT");
        Scanned scanned;
        if (installed.count ("synth") != 0)
            scanned.view = installed.at ("synth").host;
        // The counter runs on across tests, so the difference is what this one scan started.
        scanned.runs = InspectRun::runsStarted() - before;
        return scanned;
    }

    juce::File bundle()  { return home().getChildFile (".lv2/Synth.lv2"); }

    // Clears the folder first, so a library, plist or FIFO from an earlier row can't decide the
    // next one. Anything else a row needs must therefore be added after this call. A failed ASSERT
    // here returns from this helper alone; the calling test goes on.
    void writeBundle (const juce::String& manifestText)
    {
        bundle().deleteRecursively();
        bundle().createDirectory();
        bundle().getChildFile ("manifest.ttl").replaceWithText (manifestText);
        ASSERT_TRUE (juce::File (PELKO_SAMPLE_PLUGIN).copyFileTo (bundle().getChildFile ("synth.so")));
    }

    // Feeds a FIFO endless Turtle statements once a reader opens it, until the reader is gone.
    struct EndlessWriter
    {
        juce::File fifo;
        // Set by the destructor's thread and read by the writer's, hence atomic.
        std::atomic<bool> stop { false };
        std::thread thread;

        explicit EndlessWriter (const juce::File& at) : fifo (at)
        {
            // mkfifo fails on a name that exists, and the manifest written by writeBundle is
            // already there.
            at.deleteFile();
            EXPECT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0644), 0);
            thread = std::thread ([this]
            {
                std::string statements;
                // The block holds whole statements, so repeating it stays valid Turtle: the parser
                // meets neither a syntax error nor an end that would let it stop by itself.
                for (int i = 0; i < 4096; ++i)
                    statements += "<https://pelko.audio/a> <https://pelko.audio/b> <https://pelko.audio/c> .\n";
                int fd = -1;
                // Opening a FIFO for writing without blocking fails while nobody reads it, so this
                // tries again every 10 ms and sees `stop` in between. A blocking open would never
                // return if the helper didn't open the file, and the destructor's join would hang
                // with it.
                while (! stop && (fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                    usleep (10000);
                if (fd < 0)
                    return;
                ::fcntl (fd, F_SETFL, 0);
                // O_NONBLOCK is cleared by now, so a full pipe makes write() wait for the reader
                // instead of ending the loop with EAGAIN. Once the reader is gone, write() fails
                // with EPIPE and the loop ends, provided SIGPIPE is ignored.
                while (! stop && ::write (fd, statements.data(), statements.size()) > 0) {}
                ::close (fd);
            });
        }

        // `stop` has to come before the join, as it is what releases a thread still waiting for a
        // reader. A write that is waiting on a full pipe returns when the reader closes its end,
        // so the helper must be gone by then.
        ~EndlessWriter()
        {
            stop = true;
            thread.join();
        }
    };
}

TEST (InspectWall, WhatWouldCrashHangOrLeakInTheReaderCostsAVerdictNotTheApp)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
    // The FIFO's writer outlives the helper's end of it. With the default action its next write
    // would kill this test process; ignored, the write just returns an error.
    std::signal (SIGPIPE, SIG_IGN);

    const auto outside = home().getChildFile ("outside/secret.ttl");
    outside.getParentDirectory().createDirectory();
    // The statement is about the same URI as the manifest's plug-in, so a reader that followed the
    // link would take "secret" as that plug-in's description.
    outside.replaceWithText ("<https://pelko.audio/plugins/synth> <http://usefulinc.com/ns/doap#shortdesc> \"secret\" .\n");

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };

    const Case cases[] = {
        { "a dynamic-manifest library that calls abort()", []
          {
              writeBundle (manifest ("<https://pelko.audio/dyn> a dman:DynManifest ; lv2:binary <dyn.so> .\n"));
              ASSERT_TRUE (juce::File (PELKO_ABORTING_DYN_MANIFEST).copyFileTo (bundle().getChildFile ("dyn.so")));
          } },
        { "an Info.plist that expands to gigabytes", []
          {
              writeBundle (manifest());
              bundle().getChildFile ("Contents").createDirectory();
              bundle().getChildFile ("Contents/Info.plist").replaceWithText (expandingPlist());
          } },
        { "a manifest that never ends", []
          {
              // An ordinary manifest for now; the loop below puts the endless FIFO in its place,
              // because the writer must live until the scan is over.
              writeBundle (manifest());
          } },
        { "a data file outside the plug-in folders", [&]
          {
              writeBundle (manifest ({}, " ;\n    rdfs:seeAlso <file://" + outside.getFullPathName() + ">"));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        std::unique_ptr<EndlessWriter> writer;
        // Chosen by the row's name, so the two strings must stay equal. The pointer is declared
        // outside the `if` to keep the thread running through the scan; it is joined at the end of
        // the round, before the next row deletes the folder.
        if (juce::String (c.name) == "a manifest that never ends")
            writer = std::make_unique<EndlessWriter> (bundle().getChildFile ("manifest.ttl"));

        const auto scanned = scanWith (PELKO_UNGUARDED_INSPECT);
        // One run shows that the verdict came from the helper and not from a kept view, and that a
        // failed run isn't repeated within the scan.
        EXPECT_EQ (scanned.runs, 1);
        EXPECT_FALSE (scanned.view.checked);
        EXPECT_FALSE (scanned.view.visible);
        EXPECT_EQ (scanned.view.reason, notChecked);
    }

    // The same bundles once the readers' checks are back: each gets its own verdict at once.
    bundle().deleteRecursively();
}

TEST (InspectWall, AFreshKeptViewStartsNoHelperAndANotCheckedOneIsNotKept)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
    writeBundle (manifest());

    const auto first = scanWith (PELKO_INSPECT);
    EXPECT_TRUE (first.view.checked);
    EXPECT_TRUE (first.view.visible) << first.view.reason;
    // Nothing in the bundle changed since the first scan, so the view kept then answers for it.
    EXPECT_EQ (scanWith (PELKO_INSPECT).runs, 0);

    // A bundle the helper could not answer for is asked for again once it changes, and its view
    // never reaches the kept file, so the next start asks again too.
    bundle().getChildFile ("Contents").createDirectory();
    // The new file changes the bundle, so the view kept above no longer counts as fresh and the
    // helper has to run.
    bundle().getChildFile ("Contents/Info.plist").replaceWithText (expandingPlist());
    const auto failed = scanWith (PELKO_UNGUARDED_INSPECT);
    EXPECT_EQ (failed.runs, 1);
    EXPECT_FALSE (failed.view.checked);
    const auto kept = HostViewStore::load (HostViewStore::defaultFile());
    // Views are kept under the bundle's full path. A count of zero means the failed view wasn't
    // stored and the good one from the first scan is gone as well.
    EXPECT_EQ (kept.count (bundle().getFullPathName().toStdString()), 0u);
    bundle().deleteRecursively();
}

TEST (InspectWall, AHelperThatDiesHangsOrAnswersGarbageLeavesItsBundlesNotChecked)
{
    const auto folder = home().getChildFile ("fake-helpers");
    folder.createDirectory();
    const BundleFacts::Request request { BundleFacts::Kind::lv2, bundle().getFullPathName().toStdString(),
                                         bundle().getFullPathName().toStdString(), {} };
    writeBundle (manifest());

    // What a real run answers for this bundle, as a fake helper's script would replay it.
    setenv ("PELKO_HUB_INSPECT", PELKO_INSPECT, 1);
    // The bundle is read by the real helper first, so the scripts below replay a line in the
    // current format instead of a copy written out by hand.
    const auto real = InspectRun::read ({ request });
    ASSERT_EQ (real.size(), 1u);
    ASSERT_TRUE (real[0].has_value());
    const juce::String answer (BundleFacts::encode (0, *real[0]));

    struct Case
    {
        const char* name;
        juce::String script;
        int answered;   // of two requests
    };

    // Both requests are for the same bundle, so one answer serves for either once its "at" says 0
    // or 1. The edits rely on encode() spelling "at":0 and "plugins":1 just so; with another
    // spelling, replace() would change nothing. The answer sits in single quotes for the shell, so
    // it must not contain one.
    const Case cases[] = {
        { "a whole answer", "printf '%s\\n' '{\"landlock\":7}' '" + answer + "' '" + answer.replace ("\"at\":0", "\"at\":1") + "'", 2 },
        { "killed after the first", "printf '%s\\n' '{\"landlock\":7}' '" + answer + "'; kill -9 $$", 1 },
        { "no first line", "printf '%s\\n' '" + answer + "'", 0 },
        { "an answer out of order", "printf '%s\\n' '{\"landlock\":7}' '" + answer.replace ("\"at\":0", "\"at\":1") + "' '" + answer + "'", 1 },
        { "an answer given twice", "printf '%s\\n' '{\"landlock\":7}' '" + answer + "' '" + answer + "'", 1 },
        { "an answer for no request", "printf '%s\\n' '{\"landlock\":7}' '" + answer.replace ("\"at\":0", "\"at\":7") + "'", 0 },
        { "a field of the wrong shape", "printf '%s\\n' '{\"landlock\":7}' '" + answer.replace ("\"plugins\":1", "\"plugins\":\"1\"") + "'", 0 },
        { "not JSON", "printf '%s\\n' '{\"landlock\":7}' 'garbage'", 0 },
        { "an endless line", "printf '{\"landlock\":7}\\n'; exec cat /dev/zero", 0 },
        { "no answer ever", "exec sleep 30", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto script = folder.getChildFile ("helper.sh");
        // The `cat` reads the requests to their end before the script answers, so the app isn't
        // writing to a closed pipe. The last arguments keep a byte order mark and JUCE's default
        // "\r\n" out: the kernel needs "#!" as the very first bytes, and would otherwise look for
        // an interpreter named "/bin/sh\r".
        script.replaceWithText ("#!/bin/sh\ncat >/dev/null\n" + c.script + "\n", false, false, "\n");
        script.setExecutePermission (true);
        setenv ("PELKO_HUB_INSPECT", script.getFullPathName().toRawUTF8(), 1);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto reports = InspectRun::read ({ request, request }, { 2.0, 0.0 });
        ASSERT_EQ (reports.size(), 2u);
        // Counts how many requests were answered, not which: for the answers out of order, either
        // one would do.
        EXPECT_EQ ((int) reports[0].has_value() + (int) reports[1].has_value(), c.answered);
        if (reports[0])
            EXPECT_EQ (reports[0]->paths, real[0]->paths);
        // The run ends by its deadline at the latest; generous, as machines are busy.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0);
    }
    unsetenv ("PELKO_HUB_INSPECT");
    bundle().deleteRecursively();
}

namespace
{
    // Writes the names through libarchive just as they are given, since tar tools tend to strip a
    // leading "/" or refuse "..". Each entry holds the same eight bytes, whatever its name.
    void writeTar (const juce::File& at, const std::vector<std::string>& names)
    {
        archive* out = archive_write_new();
        archive_write_set_format_pax_restricted (out);
        ASSERT_EQ (archive_write_open_filename (out, at.getFullPathName().toRawUTF8()), ARCHIVE_OK);
        const std::string data ("escaped\n");
        for (const auto& name : names)
        {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname (entry, name.c_str());
            // The size goes into the entry's header, so it must be set before the header is
            // written and match the data that follows.
            archive_entry_set_size (entry, (la_int64_t) data.size());
            archive_entry_set_filetype (entry, AE_IFREG);
            archive_entry_set_perm (entry, 0644);
            EXPECT_EQ (archive_write_header (out, entry), ARCHIVE_OK);
            EXPECT_EQ (archive_write_data (out, data.data(), data.size()), (la_ssize_t) data.size());
            archive_entry_free (entry);
        }
        archive_write_close (out);
        archive_write_free (out);
    }
}

TEST (InspectWall, AnEntryWrittenOutsideTheWorkFolderIsStoppedByTheKernel)
{
    ASSERT_TRUE (home().getFullPathName().contains ("pelko-")) << "tests need the temporary HOME of with-keyring.sh";
    const auto work = home().getChildFile ("unpack-wall");
    // One level below `work`, so "../climbed.txt" lands in `work`: outside the folder being
    // unpacked into, but still where this test can look for it and clean up.
    const auto into = work.getChildFile ("unpacked");
    const auto archive = work.getChildFile ("escape.tar");
    const auto climbed = work.getChildFile ("climbed.txt");
    const auto absolute = home().getChildFile ("absolute.txt");

    struct Case
    {
        const char* name;
        std::string entry;
        juce::File lands;
        UnpackFacts::Outcome withChecks;   // our own rules: refused, or the "/" stripped as bsdtar does
    };
    // With the checks on, the absolute name loses its "/" and unpacks somewhere below `into`. The
    // outcome is then "unpacked", yet the file at the absolute path must still be missing.
    const Case cases[] = {
        { "a name that climbs out", "../climbed.txt", climbed, UnpackFacts::Outcome::refused },
        { "an absolute name", absolute.getFullPathName().toStdString(), absolute, UnpackFacts::Outcome::unpacked },
    };

    // Two names, two ways in and two helpers make eight runs, each from an empty folder.
    for (const auto& c : cases)
        for (const bool streamed : { false, true })
            for (const bool guarded : { false, true })
            {
                SCOPED_TRACE (juce::String (c.name) + (streamed ? ", streamed" : ", from the file") + (guarded ? ", checks on" : ", checks off"));
                work.deleteRecursively();
                into.createDirectory();
                // This one lies outside `work`, so deleting that folder doesn't remove it.
                absolute.deleteFile();
                writeTar (archive, { "Synth.lv2/manifest.ttl", c.entry });
                setenv ("PELKO_HUB_INSPECT", guarded ? PELKO_INSPECT : PELKO_UNGUARDED_INSPECT, 1);

                // Roomy for two entries of eight bytes, so that the limits don't decide the
                // outcome.
                const UnpackFacts::Limits limits { 1 << 20, 100, [] { return true; } };
                UnpackFacts::Result result;
                if (streamed)
                {
                    ArchivePipe pipe (nullptr);
                    // The archive is fed from a second thread while this one unpacks, as in a real
                    // download. The thread uses `pipe` and `archive` by reference, so it must be
                    // joined before `pipe` goes out of scope, also when the unpack stops early.
                    std::thread download ([&]
                    {
                        juce::MemoryBlock block;
                        archive.loadFileAsData (block);
                        pipe.write (static_cast<const char*> (block.getData()), block.getSize());
                        pipe.finish (true);
                    });
                    result = InspectUnpack::fromStream (pipe, into, limits);
                    download.join();
                }
                else
                {
                    result = InspectUnpack::fromFile (archive, into, limits);
                }
                unsetenv ("PELKO_HUB_INSPECT");

                EXPECT_FALSE (c.lands.exists());
                // Our own checks deal with the name before anything is written; without them, the
                // kernel refuses the write.
                EXPECT_EQ (result.outcome, guarded ? c.withChecks : UnpackFacts::Outcome::unreadable);
                // EACCES pins the cause to a denied write; a missing folder or a full disk would
                // give another error.
                EXPECT_EQ (result.writeError, guarded ? 0 : EACCES);
            }
    work.deleteRecursively();
}

// A bundle's own words travel in the helper's answer: a control character in them (a revision
// "1.0<BEL>", a URI with a tab) must read back as sent, or one bundle's answer spoils the run.
TEST (InspectWall, AnAnswerHoldingControlCharactersReadsBack)
{
    BundleFacts::Report report;
    report.manifest = BundleFacts::Manifest::read;
    report.plugins = 1;
    report.revision = "1.0\a";
    report.described.push_back ({ "urn:x\tplug", 1, 2 });
    report.plistVersion = std::string ("2\x01");
    report.moduleInfoVersion = "3\x1f";

    // Any index but 0 will do here: a decoder that left it at zero would otherwise pass.
    const auto line = BundleFacts::encode (4, report);
    // Answers are told apart by line, so a raw line break inside one would cut it in two.
    EXPECT_EQ (line.find ('\n'), std::string::npos);
    const auto decoded = BundleFacts::decodeReport (line);
    ASSERT_TRUE (decoded.has_value()) << line;
    EXPECT_EQ (decoded->first, 4);
    EXPECT_EQ (decoded->second.revision, "1.0\a");
    ASSERT_EQ (decoded->second.described.size(), 1u);
    EXPECT_EQ (decoded->second.described[0].uri, "urn:x\tplug");
    EXPECT_EQ (decoded->second.plistVersion.value_or (""), "2\x01");
    EXPECT_EQ (decoded->second.moduleInfoVersion, "3\x1f");
}
