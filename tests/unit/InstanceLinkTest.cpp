/*
 * Checks that one instance of the app holds the link, that later starts pass their command lines
 * to it, and that bad or foreign messages never reach the handler. Each test gets its own runtime
 * folder through XDG_RUNTIME_DIR, where the socket and lock files are expected. Links made with
 * claim() add what they receive to one shared list. That list fills only while the message loop
 * runs, so a test pumps the loop before it looks at the list.
 */
#include "platform/desktop/InstanceLink.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    struct InstanceLinkTest : ::testing::Test
    {
        // Only supplies a unique path; SetUp makes a folder there, not a file.
        juce::TemporaryFile runtime;
        juce::StringArray received;
        const juce::String appId = "com.pelkoaudio.hub.test";

        void SetUp() override
        {
            runtime.getFile().createDirectory();
            // Must be set before a test claims or forwards, so that both ends meet in this folder
            // and not in the user's real one.
            setenv ("XDG_RUNTIME_DIR", runtime.getFile().getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            unsetenv ("XDG_RUNTIME_DIR");
            unsetenv ("TMPDIR");
            runtime.getFile().deleteRecursively();
        }

        std::unique_ptr<InstanceLink> claim()
        {
            // The handler keeps a pointer to the fixture. The tests hold their links in local
            // variables, so a link is gone before the fixture is.
            return InstanceLink::claim (appId, [this] (const juce::String& line) { received.add (line); });
        }

        void pump (int count)
        {
            // Runs the loop in 20 ms slices, at most 100 of them, so a line that never comes costs
            // about two seconds and then fails the comparison instead of hanging the test.
            for (int i = 0; i < 100 && received.size() < count; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        // Writes raw bytes to the running instance's socket, as a misbehaving peer would.
        void sendRaw (const std::string& bytes)
        {
            const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const auto path = runtime.getFile().getChildFile (appId + ".sock").getFullPathName().toStdString();
            std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
            ASSERT_EQ (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
            (void) ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // Ends only the sending side. The instance sees that no more bytes will come, which
            // matters for a message shorter than its stated length, while this side can still wait
            // in recv for the close.
            shutdown (fd, SHUT_WR);
            char reply;
            (void) ::recv (fd, &reply, 1, 0);   // the instance closes without answering
            close (fd);
        }
    };
}

TEST_F (InstanceLinkTest, SecondClaimFailsAndForwardsTheCommandLine)
{
    auto first = claim();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (claim(), nullptr);

    // Empty and exactly the size limit are both accepted.
    const juce::StringArray lines { "pelkohub://plugin/alpha", "",
                                    juce::String::repeatedString ("x", InstanceLink::maxMessageBytes) };
    for (const auto& line : lines)
        EXPECT_TRUE (InstanceLink::forward (appId, line)) << line.length() << " bytes";
    pump (lines.size());
    EXPECT_EQ (received, lines);
}

TEST_F (InstanceLinkTest, NothingToForwardToWhenNoInstanceRuns)
{
    EXPECT_FALSE (InstanceLink::forward (appId, "x"));
}

TEST_F (InstanceLinkTest, AStaleSocketIsReplacedByTheNextInstance)
{
    // Destroys the first link at once, so nothing holds the claim when the second is made.
    claim().reset();            // the first instance ends; its socket file may remain
    auto second = claim();
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (InstanceLink::forward (appId, "again"));
    pump (1);
    EXPECT_EQ (received, juce::StringArray ({ "again" }));
}

TEST_F (InstanceLinkTest, MalformedMessagesAreDroppedAndTheLinkKeepsWorking)
{
    auto link = claim();
    ASSERT_NE (link, nullptr);

    // A message is a four-byte length, lowest byte first, and then the text: 01 00 01 00 is 1 +
    // 65536 = 65537. The explicit lengths are needed because a std::string made from a plain
    // literal would end at the first zero byte.
    const std::string oversized = std::string ("\x01\x00\x01\x00", 4) + std::string (65537, 'a');
    // States 16 bytes but carries 3.
    const std::string shortBody = std::string ("\x10\x00\x00\x00", 4) + "abc";
    const std::string badUtf8 = std::string ("\x02\x00\x00\x00", 4) + "\xc3\x28";
    const std::string withNul = std::string ("\x03\x00\x00\x00", 4) + std::string ("a\0b", 3);
    const std::string hugeLength = "\xff\xff\xff\xff";
    // Found by fuzzing: JUCE's own check lets an overlong form through.
    const std::string overlong = std::string ("\x02\x00\x00\x00", 4) + "\xc1\x94";
    // ED A0 80 encodes U+D800, half of a surrogate pair, which UTF-8 does not allow.
    const std::string surrogate = std::string ("\x03\x00\x00\x00", 4) + "\xed\xa0\x80";

    for (const auto& bytes : { oversized, shortBody, badUtf8, withNul, hugeLength, std::string ("\x01"), overlong, surrogate })
        sendRaw (bytes);

    EXPECT_FALSE (InstanceLink::forward (appId, juce::String::repeatedString ("x", InstanceLink::maxMessageBytes + 1)));
    EXPECT_TRUE (InstanceLink::forward (appId, "still here"));
    pump (1);
    // pump stops at the first line, so the loop runs a little longer to let a wrongly accepted
    // message show up too.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (received, juce::StringArray ({ "still here" }));
}

TEST_F (InstanceLinkTest, AnotherUsersMessageIsRefused)
{
    // Only root can send as another user. CI runs the tests as root and sets
    // PELKO_TESTS_AS_ROOT, so there this test must run rather than skip.
    if (getuid() != 0)
    {
        if (std::getenv ("PELKO_TESTS_AS_ROOT") != nullptr)
            FAIL() << "PELKO_TESTS_AS_ROOT is set but the tests run as uid " << getuid();
        GTEST_SKIP() << "runs only as root (as CI does), to send as another user; this is uid " << getuid();
    }

    auto link = claim();
    ASSERT_NE (link, nullptr);
    // Opens the folder and the socket to everyone. Otherwise file permissions would stop the other
    // user before the link itself had to refuse the message.
    chmod (runtime.getFile().getFullPathName().toRawUTF8(), 0777);
    chmod (runtime.getFile().getChildFile (appId + ".sock").getFullPathName().toRawUTF8(), 0777);

    // The child leaves only through _exit, so it never runs TearDown, which would delete the
    // folder the parent still uses.
    const pid_t child = fork();
    if (child == 0)
    {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 3 keeps a failed switch apart from a refused message, which gives 1.
        if (setgid (65534) != 0 || setuid (65534) != 0)
            _exit (3);
        // Exit code 0 would mean the other user's message was accepted.
        _exit (InstanceLink::forward (appId, "from someone else") ? 0 : 1);
    }

    int status = 0;
    waitpid (child, &status, 0);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 1);
    // Nothing should arrive, so there is no count to wait for; a fixed 200 ms gives a wrongly
    // accepted line time to appear.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (received.isEmpty());
}

// The result has three parts: a link for the start that becomes the instance, handedOver for one
// whose line was taken, and a problem text when neither worked. The next test covers that last
// outcome.
TEST_F (InstanceLinkTest, OnlyALiveInstanceThatAnswersEndsTheStart)
{
    auto handler = [this] (const juce::String& line) { received.add (line); };

    // Nothing runs: this start becomes the instance.
    auto first = InstanceLink::claimOrHandOver (appId, "", handler);
    ASSERT_NE (first.link, nullptr);
    EXPECT_FALSE (first.handedOver);
    EXPECT_TRUE (first.problem.isEmpty()) << first.problem;

    // A second start hands its command line over to it, and nothing else.
    auto second = InstanceLink::claimOrHandOver (appId, "pelkohub://store", handler);
    EXPECT_EQ (second.link, nullptr);
    EXPECT_TRUE (second.handedOver);
    EXPECT_TRUE (second.problem.isEmpty()) << second.problem;
    pump (1);
    EXPECT_EQ (received, juce::StringArray ({ "pelkohub://store" }));
}

TEST_F (InstanceLinkTest, AFolderOrLockItCannotUseLetsTheAppStartAlone)
{
    const auto tmp = runtime.getFile().getChildFile ("tmp");
    // The folder name expected under TMPDIR when there is no runtime folder; the symlink case puts
    // its link exactly here.
    const auto ownFolder = tmp.getChildFile ("pelko-hub-" + juce::String ((int) getuid()));
    int heldLock = -1;

    struct Case { const char* what; std::function<void()> arrange; };
    const Case cases[] = {
        { "a runtime folder nobody can write to", []
          {
              // Files cannot be created in /proc, not even by root, so this case also holds when
              // the tests run as root.
              setenv ("XDG_RUNTIME_DIR", "/proc", 1);
          } },
        { "a runtime folder too long for a socket path", [this]
          {
              // A Unix socket path has room for 108 bytes on Linux, so this 120-character folder
              // name is too long by itself.
              const auto deep = runtime.getFile().getChildFile (juce::String::repeatedString ("r", 120));
              deep.createDirectory();
              setenv ("XDG_RUNTIME_DIR", deep.getFullPathName().toRawUTF8(), 1);
          } },
        { "no runtime folder, and the temporary one taken by someone else", [&]
          {
              // What another user who made the folder first leaves: not a folder of ours.
              unsetenv ("XDG_RUNTIME_DIR");
              setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
              tmp.getChildFile ("elsewhere").createDirectory();
              ownFolder.deleteRecursively();
              ASSERT_EQ (symlink (tmp.getChildFile ("elsewhere").getFullPathName().toRawUTF8(),
                                  ownFolder.getFullPathName().toRawUTF8()), 0);
          } },
        { "a lock held by a process that does not answer", [&]
          {
              // A flock lock belongs to the opened file, not to the process, so this descriptor
              // blocks a second open of the same file even within the test. No socket listens
              // behind it, so nobody answers.
              heldLock = open (runtime.getFile().getChildFile (appId + ".lock").getFullPathName().toRawUTF8(),
                               O_RDWR | O_CREAT | O_CLOEXEC, 0600);
              ASSERT_EQ (flock (heldLock, LOCK_EX | LOCK_NB), 0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Undoes the environment of the case before, so that each arrange starts from the same
        // state.
        setenv ("XDG_RUNTIME_DIR", runtime.getFile().getFullPathName().toRawUTF8(), 1);
        unsetenv ("TMPDIR");
        c.arrange();

        const auto start = InstanceLink::claimOrHandOver (appId, "pelkohub://store", [] (const juce::String&) {});
        EXPECT_FALSE (start.handedOver);
        EXPECT_EQ (start.link, nullptr);
        EXPECT_TRUE (start.problem.isNotEmpty());

        if (heldLock >= 0)
        {
            // Closing the descriptor releases the lock.
            close (heldLock);
            heldLock = -1;
        }
    }
}
