/*
 * Sets up a real install against local services and gives the tests helpers to inspect the result
 * on disk. The suite starts one server and one signed-in account, which its tests share through
 * static members, while the scratch folder, catalogue and recorded progress belong to a single
 * test. Each test begins in resetState, which must finish by reading the catalogue, because
 * installs look products up in that map through the callbacks made in context. Tests then change
 * what the server offers, run an install and compare folder trees with an archive unpacked
 * separately by bsdtar.
 */
#include "InstallFixture.h"
#include "library/Catalogue.h"
#include "platform/HubPaths.h"
#include "platform/HubSettings.h"
#include "platform/inspect/helper/PropertyList.h"

#include <sodium.h>

namespace
{
    // Contexts hold a pointer to this flag, so it has static lifetime. Nothing here sets it; a
    // test that wants to stop an install points its context at a flag of its own.
    std::atomic<bool> neverClosing { false };
    // Holds the outcome of the suite's sign-in until SetUp can assert it for each test.
    bool signedIn = false;

    // The tests delete plug-in folders: they must only ever see the throw-away HOME that
    // with-keyring.sh makes.
    bool homeIsThrowAway()
    {
        // The name tested is that of the folder above HOME: /tmp/pelko-account-x1/home passes,
        // /home/user does not.
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getParentDirectory().getFileName().startsWith ("pelko-account-");
    }

    // Gives the size, a space and 64 hex digits, as group size 0 puts no spaces between the 32
    // bytes.
    juce::String hashOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        unsigned char digest[32];
        crypto_generichash (digest, sizeof digest, static_cast<const unsigned char*> (data.getData()), data.getSize(), nullptr, 0);
        return juce::String (data.getSize()) + " " + juce::String::toHexString (digest, (int) sizeof digest, 0);
    }

    // Sorted because directory iteration promises no order. A missing folder and an empty one both
    // give an empty list.
    juce::StringArray entriesOf (const juce::File& folder)
    {
        juce::StringArray names;
        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                                    juce::File::FollowSymlinks::no))
                names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }
}

int runCommand (const juce::StringArray& command, juce::String* output, int timeoutMs)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;

    // Read before waiting: a child that fills the output pipe would otherwise block and not exit.
    const auto text = process.readAllProcessOutput();
    if (output != nullptr)
        *output = text;

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        // A killed command returns -1, the same as one that could not start.
        process.kill();
        return -1;
    }
    return (int) process.getExitCode();
}

::std::ostream& operator<< (::std::ostream& out, const LibraryOutcome& outcome)
{
    if (outcome.ok)
        return out << "ok, version " << outcome.version.toString();
    return out << "failed: \"" << outcome.message << "\" code " << outcome.code << " status " << outcome.status;
}

void InstallTest::SetUpTestSuite()
{
    services = std::make_unique<LocalServices>();
    auth = std::make_unique<HubAuth>();
    // The order matters: && stops at the first failure, so no sign-in is tried outside the
    // throw-away HOME or without a running server.
    signedIn = homeIsThrowAway() && services->isRunning()
               && auth->signIn (LocalServices::demoEmail(), LocalServices::password()).ok;
}

void InstallTest::TearDownTestSuite()
{
    auth.reset();
    services.reset();
}

void InstallTest::SetUp()
{
    // This has to come before resetState, which deletes the plug-in folders. A failed ASSERT
    // leaves SetUp at once and googletest then skips the test body.
    ASSERT_TRUE (homeIsThrowAway()) << "run through tests/account/with-keyring.sh: HOME is " << home().getFullPathName();
    ASSERT_TRUE (services->isRunning()) << "the local services did not start (PELKO_SERVICES_BIN)";
    ASSERT_TRUE (signedIn) << "the demo account could not sign in";

    // createTempFile only picks an unused name; the next line makes the folder.
    scratch = juce::File::createTempFile ("pelko-install-test");
    ASSERT_TRUE (scratch.createDirectory());
    resetState();
}

void InstallTest::TearDown()
{
    services->applySettings();
    services->reset();
    scratch.deleteRecursively();
}

void InstallTest::resetState()
{
    services->applySettings();
    services->reset();
    // The flag is static because googletest builds a new fixture object for each test, and the
    // replacement has to be remembered until the next reset.
    if (auroraArchiveReplaced)
    {
        release ("aurora", nextVersion());
        auroraArchiveReplaced = false;
    }
    lv2Folder().deleteRecursively();
    vst3Folder().deleteRecursively();
    Installer::downloadsFolder (dataFolder()).deleteRecursively();

    {
        std::lock_guard<std::mutex> lock (progressLock);
        progress.clear();
    }
    // Must follow the release above, or the products would still carry the version from before it.
    refreshCatalogue();
}

void InstallTest::refreshCatalogue()
{
    int status = 0;
    const auto reply = auth->callFunction ("hub-library", status, {});
    // ASSERT returns from this function only: the caller carries on, with the failure recorded and
    // the old products still in place.
    ASSERT_EQ (status, 200);
    products = Catalogue::productsFrom (reply);
    ASSERT_EQ (products.count ("aurora"), 1u);
}

Product InstallTest::product (const juce::String& slug) const
{
    // An unknown slug gives a default Product instead of a failure.
    const auto found = products.find (slug);
    return found != products.end() ? found->second : Product();
}

Installer::Context InstallTest::context()
{
    Installer::Context c;
    // Looks in the map at call time, so a context made before refreshCatalogue still sees the new
    // products. It captures the fixture and must not outlive it.
    c.findProduct = [this] (const juce::String& slug, Product& found)
    {
        const auto entry = products.find (slug);
        if (entry == products.end())
            return false;
        found = entry->second;
        return true;
    };
    c.callFunction = [] (const juce::String& name, int& status, const juce::var& body)
    {
        return auth->callFunction (name, status, body);
    };
    // A test that puts its own callback here leaves progressOf with nothing to return.
    c.progress = [this] (const juce::String& slug, const juce::String& phase, int pct)
    {
        std::lock_guard<std::mutex> lock (progressLock);
        progress.push_back ({ slug, phase, pct });
    };
    c.shuttingDown = &neverClosing;
    c.authUrl = HubSettings::authUrl();
    c.dataFolder = HubPaths::dataFolder();
    c.userFolder = userPlugIns();
    return c;
}

LibraryOutcome InstallTest::install (const juce::String& slug)
{
    return install (context(), slug);
}

LibraryOutcome InstallTest::install (const Installer::Context& withContext, const juce::String& slug)
{
    return Installer::runInstall (withContext, slug);
}

std::vector<InstallTest::Progress> InstallTest::progressOf (const juce::String& slug) const
{
    // Copies under the lock, so the caller can walk the events while more arrive. Their order is
    // kept.
    std::lock_guard<std::mutex> lock (progressLock);
    std::vector<Progress> events;
    for (const auto& event : progress)
        if (event.slug == slug)
            events.push_back (event);
    return events;
}

void InstallTest::setFaults (const juce::var& faults)
{
    int status = 0;
    services->send ("POST", "/__test/faults", faults, {}, &status);
    ASSERT_EQ (status, 200) << juce::JSON::toString (faults, true);
}

juce::var InstallTest::faultsWith (const juce::NamedValueSet& switches)
{
    // The returned var takes ownership of the object by reference count. Request bodies are built
    // here too: { "product", "aurora" } becomes {"product": "aurora"}.
    auto* object = new juce::DynamicObject();
    for (const auto& value : switches)
        object->setProperty (value.name, value.value);
    return juce::var (object);
}

void InstallTest::release (const juce::String& slug, const juce::String& version)
{
    int status = 0;
    services->send ("POST", "/__test/release", faultsWith ({ { "product", slug }, { "version", version } }), {}, &status);
    ASSERT_EQ (status, 200);
}

void InstallTest::serveArchive (const juce::String& slug, const juce::File& archive)
{
    // resetState puts back only Aurora, so another product's archive would stay replaced for later
    // tests.
    jassert (slug == "aurora");
    // Set before the request, so the next reset makes a new release even if the request fails.
    auroraArchiveReplaced = true;
    int status = 0;
    services->send ("POST", "/__test/archive", faultsWith ({ { "product", slug }, { "file", archive.getFullPathName() } }), {}, &status);
    ASSERT_EQ (status, 200) << archive.getFullPathName();
}

juce::String InstallTest::nextVersion()
{
    // Counts on for the whole process: 3.1.0, then 3.2.0, with no restart between tests or suites.
    static int minor = 0;
    return "3." + juce::String (++minor) + ".0";
}

juce::File InstallTest::buildArchive (const juce::String& name, const juce::StringArray& arguments)
{
    const auto out = scratch.getChildFile (name);
    // The sub-command goes before the output path and the rest after it: "plugin", "--bundle",
    // "Aurora" runs as plugin <out> --bundle Aurora.
    juce::StringArray command { "python3", juce::String (PELKO_LIBRARY_TESTS_DIR) + "/archives.py", arguments[0], out.getFullPathName() };
    for (int i = 1; i < arguments.size(); ++i)
        command.add (arguments[i]);

    juce::String output;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ (runCommand (command, &output), 0) << command.joinIntoString (" ") << "\n" << output;
    EXPECT_TRUE (out.existsAsFile());
    return out;
}

juce::File InstallTest::home()          { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
juce::File InstallTest::lv2Folder()     { return userPlugIns().lv2; }
juce::File InstallTest::vst3Folder()    { return userPlugIns().vst3; }
juce::File InstallTest::dataFolder()    { return HubPaths::dataFolder(); }

juce::File InstallTest::workFolder (const juce::String& slug)
{
    return Installer::downloadsFolder (dataFolder()).getChildFile (slug);
}

juce::File InstallTest::lv2Of (const Product& p)   { return lv2In (userPlugIns(), p.bundle); }
juce::File InstallTest::vst3Of (const Product& p)  { return vst3In (userPlugIns(), p.bundle); }

juce::StringArray InstallTest::pluginFolderEntries()
{
    // LV2 names come first, each group sorted, so expected lists must be written in that order.
    juce::StringArray names;
    for (const auto& name : entriesOf (lv2Folder()))
        names.add (".lv2/" + name);
    for (const auto& name : entriesOf (vst3Folder()))
        names.add (".vst3/" + name);
    return names;
}

juce::StringArray InstallTest::downloadsEntries()
{
    return entriesOf (Installer::downloadsFolder (dataFolder()));
}

InstallTest::Tree InstallTest::treeOf (const juce::File& folder)
{
    Tree tree;
    // A bundle that is itself a link gives an empty tree, so it cannot pass for the folder it
    // points to.
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return tree;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        const auto path = file.getRelativePathFrom (folder);
        // Links are tested first because isDirectory follows them, and a link to a folder would be
        // recorded as "dir".
        if (file.isSymbolicLink())
            tree[path] = "link -> " + file.getNativeLinkedTarget();
        else if (file.isDirectory())
            tree[path] = "dir";
        else
            tree[path] = hashOf (file);
    }
    return tree;
}

InstallTest::Tree InstallTest::archivedBundle (const juce::String& slug, const juce::String& pathInArchive)
{
    int status = 0;
    const auto reply = auth->callFunction ("hub-download", status, faultsWith ({ { "product", slug } }));
    EXPECT_EQ (status, 200);

    // Numbered names keep several references in one scratch folder from unpacking over each other.
    static int fetched = 0;
    const auto name = "reference-" + juce::String (++fetched);
    const auto archive = scratch.getChildFile (name + ".zip");
    const auto folder = scratch.getChildFile (name);
    folder.createDirectory();

    // The address is used as received, without its query being split into parameters.
    const auto stream = juce::URL::createWithoutParsing (reply.getProperty ("url", {}).toString())
                            .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                    .withConnectionTimeoutMs (15000));
    EXPECT_NE (stream, nullptr);
    if (stream == nullptr)
        return {};

    {
        // The enclosing block closes the file, so all of it is written before bsdtar reads it.
        juce::FileOutputStream out (archive);
        out.writeFromInputStream (*stream, -1);
    }

    EXPECT_EQ (runCommand ({ "/usr/bin/bsdtar", "-x", "-f", archive.getFullPathName(), "-C", folder.getFullPathName() }), 0);
    return treeOf (folder.getChildFile (pathInArchive));
}

juce::String InstallTest::versionOf (const juce::File& bundle)
{
    juce::MemoryBlock bytes;
    bundle.getChildFile ("Contents/Info.plist").loadFileAsData (bytes);
    // Built with an explicit length, as the bytes have no terminating zero.
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // The second reader's answer counts only when the XML reader finds no value.
    return PropertyList::xmlTopLevelText (text, "CFBundleShortVersionString").value_or (PropertyList::topLevelString (text, "CFBundleShortVersionString"));
}
