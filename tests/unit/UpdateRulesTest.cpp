// The self-updater's rules that need no window or server: the key rule that turns updates off,
// version order, reading the feed, the signature check of a downloaded archive, the version an
// unpacked tree must name, which trees an update switches to and clears away, and which
// process a relaunched app waits for.
#include "platform/update/PelkoUpdater.h"
#include "platform/update/SelfInstall.h"
#include "platform/update/UpdateFeed.h"
#include "platform/update/UpdateSignature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <csignal>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn below, so the child process gets the environment of this test.
extern char** environ;

namespace
{
    juce::String base64 (const unsigned char* bytes, size_t size)
    {
        // The length from sodium_base64_encoded_len includes the terminating NUL, so the string is
        // one longer than the text; building the result from c_str() drops it again.
        std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64 (text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        return juce::String (text.c_str());
    }

    // Two usable items, then three that each lack something: a signature, a positive length, an
    // enclosure. Those three carry the highest versions, so if one slipped through it would also
    // be picked as the newest.
    const char* feedWithTwoItems = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Pelko Hub</title>
<item>
  <title>Pelko Hub 1.3.0</title>
  <sparkle:version>1.3.0</sparkle:version>
  <sparkle:shortVersionString>1.3</sparkle:shortVersionString>
  <description>Faster installs &amp; a &lt;b&gt;new&lt;/b&gt; store.</description>
  <enclosure url="http://127.0.0.1:1/hub/download/pelko-hub-1.3.0.tar.gz" length="1234567" type="application/gzip"
             sparkle:edSignature="c2lnbmF0dXJl"/>
</item>
<item>
  <sparkle:version>1.2.5</sparkle:version>
  <enclosure url="http://127.0.0.1:1/hub/download/pelko-hub-1.2.5.tar.gz" length="99" sparkle:edSignature="eA=="/>
</item>
<item><sparkle:version>9.0.0</sparkle:version><enclosure url="http://x/no-signature" length="5"/></item>
<item><sparkle:version>9.0.1</sparkle:version><enclosure url="http://x/bad-length" length="-5" sparkle:edSignature="eA=="/></item>
<item><sparkle:version>9.0.2</sparkle:version></item>
</channel></rss>)";
}

TEST (UpdateKeyRule, MissingShortAndPlaceholderKeysTurnUpdatesOff)
{
    struct Case { juce::String key; bool on; };
    // 39 and 40 characters sit on both sides of the length limit. The long REPLACE key has 67
    // characters, so it is refused for its start and not for its length.
    const Case cases[] = {
        { {}, false },
        { juce::String::repeatedString ("k", 39), false },
        { juce::String::repeatedString ("k", 40), true },
        { "lEGg8zf0Y3Y7QFoxNw0lqNlvUDkoC0HoUuWgXJGjD4E=", true },
        { "REPLACE" + juce::String::repeatedString ("k", 60), false },
        { "REPLACE", false },
        { "replace" + juce::String::repeatedString ("k", 40), true },   // the rule is case-sensitive
    };

    for (const auto& c : cases)
        EXPECT_EQ (PelkoUpdater::keyTurnsUpdatesOn (c.key), c.on) << c.key;
}

TEST (UpdateVersions, CompareNumberByNumber)
{
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        { "1.2.1", "1.2.0", 1 },   { "1.2.0", "1.2.1", -1 }, { "1.2", "1.2.0", 0 },
        { "1.10", "1.9", 1 },      { "2.0", "1.99.99", 1 },  { "1.2.0", "1.2.0", 0 },
        { "1.2.1b1", "1.2.1", -1 }, { "1.2.1b1", "1.2.0", 1 }, { " 1.3 ", "1.2", 1 },
        // Parts longer than any integer still compare as numbers.
        { "1.1000000000000000", "1.999999999999999", 1 }, { "1.1000000000000001", "1.1000000000000002", -1 },
        { "2.99999999999999999999", "3.0", -1 },           { "1.010", "1.9", 1 }, { "1.00", "1", 0 },
    };

    for (const auto& c : cases)
    {
        const int got = UpdateFeed::compareVersions (c.a, c.b);
        EXPECT_EQ ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST (UpdateFeedParse, ReadsUsableItemsAndSkipsIncompleteOnes)
{
    const auto items = UpdateFeed::parse (feedWithTwoItems);
    ASSERT_TRUE (items.has_value());
    ASSERT_EQ (items->size(), 2u);

    const auto& first = (*items)[0];
    EXPECT_EQ (first.version, "1.3.0");
    EXPECT_EQ (first.shortVersion, "1.3");
    EXPECT_EQ (first.notes, "Faster installs & a <b>new</b> store.");
    EXPECT_EQ (first.url, "http://127.0.0.1:1/hub/download/pelko-hub-1.3.0.tar.gz");
    EXPECT_EQ (first.length, 1234567);
    EXPECT_EQ (first.signature, "c2lnbmF0dXJl");
    // Without a short version the version is what is shown.
    EXPECT_EQ ((*items)[1].shortVersion, "1.2.5");

    // Both usable items are newer than 1.2.0, so this checks that the highest is chosen; with
    // 1.2.9 below only one of them is newer. An equal or higher running version gets no offer.
    const auto newest = UpdateFeed::newestAfter (*items, "1.2.0");
    ASSERT_TRUE (newest.has_value());
    EXPECT_EQ (newest->version, "1.3.0");
    EXPECT_EQ (UpdateFeed::newestAfter (*items, "1.2.9")->version, "1.3.0");
    EXPECT_FALSE (UpdateFeed::newestAfter (*items, "1.3.0").has_value());
    EXPECT_FALSE (UpdateFeed::newestAfter (*items, "2.0").has_value());
}

TEST (UpdateFeedParse, AnythingButAnRssDocumentIsNoFeed)
{
    // The fourth text starts as RSS but breaks off, and a document cut short must not pass as a
    // feed with no items.
    for (const char* text : { "", "not xml at all", "<html><body>Service unavailable</body></html>",
                              "<?xml version=\"1.0\"?><rss><channel><item>", "{\"version\": \"9.9.9\"}" })
        EXPECT_FALSE (UpdateFeed::parse (text).has_value()) << text;

    // An RSS document without items is a feed with nothing new in it.
    const auto empty = UpdateFeed::parse ("<rss version=\"2.0\"><channel><title>x</title></channel></rss>");
    // No value means the text was not a feed; an empty list means it was one with nothing to
    // offer. Callers can tell the two apart, so both are checked.
    ASSERT_TRUE (empty.has_value());
    EXPECT_TRUE (empty->empty());
}

namespace
{
    // The parse, or a failed run when it does not come back in time (a hang cannot be stopped).
    std::optional<std::vector<UpdateFeed::Item>> parseWithin10Seconds (const std::string& bytes)
    {
        // The parse runs on its own thread with its own copy of the bytes, so this one can stop
        // waiting after ten seconds.
        auto result = std::async (std::launch::async, [bytes] { return UpdateFeed::parse (bytes); });
        if (result.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the feed parse did not end";
            // A future from std::async waits in its destructor until the work is done, so
            // returning from here would hang as well. _Exit ends the process without running
            // destructors, but it does not flush output either, so the failure message is flushed
            // first.
            std::fflush (nullptr);
            std::_Exit (1);
        }
        return result.get();
    }

    // Wraps the inside text in depth copies of the tag: nestedIn ("b", 2, "x") gives
    // <b><b>x</b></b>.
    std::string nestedIn (const std::string& tag, int depth, const std::string& inside)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<" + tag + ">";
        text += inside;
        for (int i = 0; i < depth; ++i)
            text += "</" + tag + ">";
        return text;
    }

    // The rest of the item is complete and usable, so a refused feed in the table below must come
    // from the notes. The notes go in unescaped, which lets a case put markup or broken bytes
    // there.
    std::string feedWithNotes (const std::string& notes)
    {
        return "<rss><channel><item><sparkle:version>1.3.0</sparkle:version><description>" + notes
               + "</description><enclosure url=\"http://x/a.tar.gz\" length=\"5\" sparkle:edSignature=\"eA==\"/>"
                 "</item></channel></rss>";
    }
}

TEST (UpdateFeedParse, HostileBytesGetAVerdictAtOnce)
{
    struct Case { const char* name; std::string bytes; int items; };   // -1: not a feed
    // The two nesting cases mark a range: 200 levels must still read and 5000 must be refused. The
    // last case expects 0 and not -1, because stray text in a channel leaves a feed without items.
    const Case cases[] = {
        // Found by fuzzing: over-reads and a stack overflow in the old parser.
        { "invalid UTF-8", "<s\xea", -1 },
        { "character reference at the end", "<a>&#x", -1 },
        { "5000 nested elements", "<rss>" + nestedIn ("a", 5000, "") + "</rss>", -1 },
        // The text must be UTF-8 throughout, not only where an item is read.
        { "invalid UTF-8 in the notes", feedWithNotes ("caf\xe9"), -1 },
        { "overlong UTF-8 in the notes", feedWithNotes ("\xc0\xaf"), -1 },
        { "NUL in the notes", feedWithNotes (std::string ("a\0b", 3)), -1 },
        // What a feed really has still reads.
        { "notes in UTF-8", feedWithNotes ("caf\xc3\xa9"), 1 },
        { "markup nested 200 deep in the notes", feedWithNotes (nestedIn ("b", 200, "x")), 1 },
        // No entity from a DTD, internal or external, is expanded into the feed.
        { "external entity", "<!DOCTYPE rss [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + feedWithNotes ("&e;"), -1 },
        // Found by fuzzing: endless loops in the old parser (last, as a hang ends the run).
        { "processing instruction, then text", "<a><?x?>b</a>", -1 },
        { "processing instruction, then text, in a feed", "<rss><channel><?x?>b</channel></rss>", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto items = parseWithin10Seconds (c.bytes);
        // Turns a missing result into -1, so that "not a feed" stays distinct from a feed with 0
        // items.
        EXPECT_EQ (items ? (int) items->size() : -1, c.items);
    }

    // The table checks only the number of items; here the accented letter must also come through
    // unchanged.
    const auto items = parseWithin10Seconds (feedWithNotes ("caf\xc3\xa9"));
    ASSERT_TRUE (items && items->size() == 1);
    EXPECT_EQ ((*items)[0].notes, juce::String::fromUTF8 ("caf\xc3\xa9"));
}

TEST (UpdateSignatureCheck, AcceptsOnlyTheSignedBytesUnderTheRightKey)
{
    // Must run before the other libsodium calls. It returns 1 when the library was already set up,
    // so only a negative result is a failure.
    ASSERT_GE (sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // The second pair gives a well-formed key that did not sign the file, so refusing it depends
    // on the signature and not on the shape of the key.
    unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair (pk, sk);
    crypto_sign_keypair (otherPk, otherSk);

    const juce::TemporaryFile temp;
    juce::MemoryBlock bytes;
    // Appends the first byte of i, which on a little-endian machine makes the content run from 0
    // to 255 over and over.
    for (int i = 0; i < 100000; ++i)
        bytes.append (&i, 1);
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()));

    unsigned char sig[crypto_sign_BYTES];
    // The signature is detached: it covers the bytes but is kept apart from them, as in the feed.
    // Its length is fixed at crypto_sign_BYTES, so the length output is not asked for.
    crypto_sign_detached (sig, nullptr, static_cast<const unsigned char*> (bytes.getData()), bytes.getSize(), sk);
    const auto signature = base64 (sig, sizeof sig);
    const auto key = base64 (pk, sizeof pk);

    EXPECT_TRUE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, key));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, base64 (otherPk, sizeof otherPk)));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), "not base64!", key));
    // A 32-byte key in base64 has 44 characters with its padding. These 44 have no padding and
    // decode to 33 bytes, so the text has the usual length but the key does not.
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, juce::String::repeatedString ("k", 44)));
    // A file that cannot be read counts as not signed.
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile().getSiblingFile ("missing"), signature, key));

    // One byte changed anywhere, or one byte missing at the end, breaks it.
    static_cast<unsigned char*> (bytes.getData())[54321] ^= 1;
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, key));
    // Flipping the same bit again restores the original content, so the next check fails only for
    // the missing last byte.
    static_cast<unsigned char*> (bytes.getData())[54321] ^= 1;
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize() - 1));
    EXPECT_FALSE (UpdateSignature::fileIsSignedBy (temp.getFile(), signature, key));
}

TEST (UpdateFeedParse, PreReleasesAreNotOffered)
{
    // A version the install cannot name its tree after is refused when the feed is read, not
    // after the whole download.
    for (const char* version : { "1.3b1", "1.3.0-rc1", "2.0 beta", "1..3", "v1.3.0" })
    {
        const auto feed = juce::String ("<rss><channel><item><sparkle:version>") + version
                          + "</sparkle:version><enclosure url=\"http://x/a.tar.gz\" length=\"5\" sparkle:edSignature=\"eA==\"/>"
                            "</item></channel></rss>";
        // The document itself is sound, so the parse must succeed; only the item with the unusable
        // version may be withheld.
        const auto items = UpdateFeed::parse (feed.toStdString());
        ASSERT_TRUE (items.has_value()) << version;
        EXPECT_FALSE (UpdateFeed::newestAfter (*items, "1.2.0").has_value()) << version;
    }
}

namespace
{
    // A stand-in for the app that started this one: a copy of sleep(1) named like the app, or
    // not, that ends after `seconds`.
    struct Previous
    {
        juce::TemporaryFile folder;
        // Stays 0 until a process is started, which the destructor relies on.
        pid_t id = 0;
        juce::String pid;

        // The copy carries the given name because waitForPreviousRun must tell the app from other
        // programs. If the start fails, pid stays empty and the argument built from it names no
        // process, so a case that expects a wait fails.
        Previous (const char* name, double seconds)
        {
            folder.getFile().createDirectory();
            const auto program = folder.getFile().getChildFile (name).getFullPathName().toStdString();
            juce::File ("/bin/sleep").copyFileTo (juce::File (program));
            juce::File (program).setExecutePermission (true);
            const auto time = std::to_string (seconds);
            // posix_spawn wants pointers to non-const characters but does not change the strings,
            // hence the casts. Both strings live until the call returns, and the child has its own
            // copies.
            char* argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (time.c_str()), nullptr };
            if (posix_spawn (&id, program.c_str(), nullptr, nullptr, argv, environ) == 0)
                pid = juce::String ((int) id);
        }

        ~Previous()
        {
            // An id of 0 must be skipped: kill (0, ...) would signal the whole process group, this
            // test included.
            if (id > 0)
            {
                // The child may still be asleep, as in the cases that must not wait. It is killed
                // and reaped before the folder with its program is deleted.
                kill (id, SIGKILL);
                waitpid (id, nullptr, 0);
            }
            folder.getFile().deleteRecursively();
        }
    };

    double secondsWaited (const juce::StringArray& arguments)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        PelkoUpdater::waitForPreviousRun (arguments);
        return (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    }
}

TEST (PreviousRun, OnlyAWholeArgumentNamesTheAppToWaitFor)
{
    // The arguments as the program got them; "{}" stands for the pid of the process to wait for.
    struct Case { const char* program; juce::StringArray arguments; bool waits; };
    // The link rows carry the option inside a longer argument, some with spaces or quotes. Joining
    // the arguments and splitting them again would turn that text into an option of its own, so a
    // link could make the app wait. The row ending in x checks that the pid must fill the rest of
    // the argument.
    const Case cases[] = {
        { "pelko-hub", { "--updated-from={}" }, true },
        { "pelko-hub", { "--background", "--updated-from={}" }, true },
        { "pelko-hub", { "pelkohub://store?--updated-from={}" }, false },
        { "pelko-hub", { "pelkohub://store --updated-from={}" }, false },
        { "pelko-hub", { "pelkohub://a\" --updated-from={} \"b" }, false },
        { "pelko-hub", { "pelkohub://plugin/--updated-from={}" }, false },
        { "pelko-hub", { "--updated-from={}x" }, false },
        { "sleep", { "--updated-from={}" }, false },   // a process that is not the app
    };

    for (const auto& c : cases)
    {
        // A new child for each case, living one second. A real wait takes nearly that long and a
        // skipped one almost nothing, so the limits of 0.7 and 0.5 seconds leave room for a slow
        // machine.
        Previous previous (c.program, 1.0);
        juce::StringArray arguments;
        // The pid is known only once the child runs, so it is put in here.
        for (const auto& a : c.arguments)
            arguments.add (a.replace ("{}", previous.pid));
        const auto waited = secondsWaited (arguments);
        if (c.waits)
            EXPECT_GT (waited, 0.7) << arguments.joinIntoString (" ");
        else
            EXPECT_LT (waited, 0.5) << arguments.joinIntoString (" ");
    }
}

TEST (PreviousRun, WaitsForTheAppThatQuitsSlowly)
{
    // The app it replaces may take longer than a few seconds to quit; taking over before it has
    // gone lost the start.
    Previous previous ("pelko-hub", 17.0);
    // The clock starts a moment after the child does, so the measured wait may fall a little short
    // of 17 seconds; the limit allows half a second for that.
    EXPECT_GT (secondsWaited ({ "--updated-from=" + previous.pid }), 16.5);
}

TEST (UpdateTreeVersion, OnlyTheAnnouncedVersionNewerThanRunningAndInstalledReplacesThem)
{
    // `installed` is what `current` names; newer than `running` when this app was started
    // before a newer install.
    struct Case { const char* inTree; const char* announced; const char* running; const char* installed; const char* problem; };
    const Case cases[] = {
        { "1.2.1", "1.2.1", "1.2.0", "1.2.0", "" },
        { "1.10.0", "1.10.0", "1.9.9", "1.9.9", "" },
        { "1.2.1", "1.2.1", "1.2.0", "", "" },   // no current tree to compare with
        { "9.0.1", "9.0.1", "1.2.0", "9.0.0", "" },
        { "", "1.2.1", "1.2.0", "1.2.0", "The downloaded update doesn't say which version it is" },
        { "1.0.0", "9.9.9", "1.2.0", "1.2.0", "The downloaded update is version 1.0.0, not 9.9.9 as the update server announced" },
        { "1.2.1", "1.2.10", "1.2.0", "1.2.0", "The downloaded update is version 1.2.1, not 1.2.10 as the update server announced" },
        { "1.2.0", "1.2.0", "1.2.0", "1.2.0", "The downloaded update is version 1.2.0, which isn't newer than this one (1.2.0)" },
        { "1.1.0", "1.1.0", "1.2.0", "1.2.0", "The downloaded update is version 1.1.0, which isn't newer than this one (1.2.0)" },
        // A genuinely signed older release replayed to an app older than the installed version.
        { "5.0.0", "5.0.0", "1.2.0", "9.0.0",
          "The downloaded update is version 5.0.0, which isn't newer than the installed version (9.0.0)" },
        { "9.0.0", "9.0.0", "1.2.0", "9.0.0",
          "The downloaded update is version 9.0.0, which isn't newer than the installed version (9.0.0)" },
    };

    for (const auto& c : cases)
    {
        const auto problem = SelfInstall::versionProblem (c.inTree, c.announced, c.running, c.installed);
        if (juce::String (c.problem).isEmpty())
            EXPECT_TRUE (problem.isEmpty()) << c.inTree << ": " << problem;
        else
            EXPECT_TRUE (problem.startsWith (c.problem) && problem.endsWith ("so it wasn't installed. Nothing was changed."))
                << c.inTree << ": " << problem;
    }
}

namespace
{
    // Version trees as an install lays them out, in a temporary folder: each with the two
    // programs and its version file, and `current` naming one.
    struct Trees
    {
        juce::TemporaryFile folder;

        Trees (std::initializer_list<const char*> versions, const char* current)
        {
            folder.getFile().createDirectory();
            for (const auto* version : versions)
            {
                const auto tree = folder.getFile().getChildFile (version);
                tree.createDirectory();
                for (const auto* program : { "pelko-hub", "pelko-hub-webhost", "pelko-hub-inspect" })
                {
                    tree.getChildFile (program).replaceWithText ("#!/bin/sh\n");
                    tree.getChildFile (program).setExecutePermission (true);
                }
                tree.getChildFile (SelfInstall::versionFileName).replaceWithText (juce::String (version) + "\n");
            }
            symlink (current, folder.getFile().getChildFile ("current").getFullPathName().toRawUTF8());
        }

        ~Trees() { folder.getFile().deleteRecursively(); }

        SelfInstall::Layout layout (const char* running) const
        {
            return { folder.getFile(), folder.getFile().getChildFile (running) };
        }

        juce::String current() const
        {
            return folder.getFile().getChildFile ("current").getLinkedTarget().getFileName();
        }

        juce::String names() const
        {
            juce::StringArray found;
            for (const auto& entry : juce::RangedDirectoryIterator (folder.getFile(), false, "*", juce::File::findFilesAndDirectories))
                found.add (entry.getFile().getFileName());
            found.sort (false);
            return found.joinIntoString (" ");
        }
    };
}

TEST (UpdateTrees, CurrentNeverMovesBackAndNoNewerTreeIsClearedAway)
{
    // 1.2.0 still runs, started before 9.0.0 was installed; a replayed 5.0.0 was unpacked.
    {
        const Trees trees ({ "1.2.0", "5.0.0", "9.0.0" }, "9.0.0");
        EXPECT_EQ (SelfInstall::installedVersion (trees.layout ("1.2.0")), "9.0.0");
        EXPECT_FALSE (SelfInstall::makeCurrent (trees.layout ("1.2.0"), "5.0.0"));
        EXPECT_FALSE (SelfInstall::makeCurrent (trees.layout ("1.2.0"), "9.0.0"));
        EXPECT_EQ (trees.current(), "9.0.0");
    }
    {
        const Trees trees ({ "1.2.0", "9.0.0", "9.0.1" }, "9.0.0");
        EXPECT_TRUE (SelfInstall::makeCurrent (trees.layout ("1.2.0"), "9.0.1"));
        EXPECT_EQ (trees.current(), "9.0.1");
    }

    // What each start clears: never a tree newer than the one it runs, even when `current`
    // was moved back to an older one.
    struct Case { const char* running; const char* current; const char* left; };
    const Case cases[] = {
        { "5.0.0", "5.0.0", "5.0.0 9.0.0 current" },
        { "1.2.0", "5.0.0", "1.2.0 5.0.0 9.0.0 current" },
        { "9.0.0", "9.0.0", "9.0.0 current" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.running);
        const Trees trees ({ "1.2.0", "5.0.0", "9.0.0" }, c.current);
        SelfInstall::removeLeftovers (trees.layout (c.running));
        EXPECT_EQ (trees.names(), juce::String (c.left));
    }
}
