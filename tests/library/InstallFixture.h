#pragma once
#include "LocalServices.h"
#include "account/HubAuth.h"
#include "library/Installer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// One local-services server and one HubAuth signed in as the demo account per test suite. Each
// test starts with empty plug-in folders in the temporary HOME, no work folders, the server's
// faults off and the catalogue read from a fresh "hub-library" reply. Installs run through a
// context wired the way the app wires its own (web/LibraryFunctions.cpp).
class InstallTest : public ::testing::Test
{
public:
    struct Progress
    {
        juce::String slug, phase;
        int pct = 0;
    };

    // What a folder holds: relative path -> "dir", "link -> target" or "<size> <hash>".
    using Tree = std::map<juce::String, juce::String>;

protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Back to the state every test starts in (also between rows of a table).
    void resetState();
    void refreshCatalogue();
    Product product (const juce::String& slug) const;

    // The app's context, recording progress into `progress`.
    Installer::Context context();
    LibraryOutcome install (const juce::String& slug);
    LibraryOutcome install (const Installer::Context& withContext, const juce::String& slug);
    std::vector<Progress> progressOf (const juce::String& slug) const;

    // Test switches of the services.
    static void setFaults (const juce::var& faults);
    static juce::var faultsWith (const juce::NamedValueSet& switches);
    static juce::var rule (const juce::String& match, int status, const juce::String& body,
                           const juce::String& contentType = "application/json")
    {
        return LocalServices::rule (match, status, body, contentType);
    }
    static void release (const juce::String& slug, const juce::String& version);
    // Only Aurora's archive is ever replaced in these tests.
    static void serveArchive (const juce::String& slug, const juce::File& archive);
    // A version above every one released so far in this run.
    static juce::String nextVersion();

    // Runs archives.py with `arguments` after its sub-command and output file; the archive.
    juce::File buildArchive (const juce::String& name, const juce::StringArray& arguments);

    static juce::File home();
    static juce::File lv2Folder();
    static juce::File vst3Folder();
    static juce::File dataFolder();
    static juce::File workFolder (const juce::String& slug);
    static juce::File lv2Of (const Product& product);
    static juce::File vst3Of (const Product& product);

    // Everything in the plug-in folders and in the work folders' parent, by name.
    static juce::StringArray pluginFolderEntries();
    static juce::StringArray downloadsEntries();

    static Tree treeOf (const juce::File& folder);
    // The bundle at `pathInArchive` of the archive the site hands out for `slug` now, fetched
    // and unpacked apart from the installer.
    Tree archivedBundle (const juce::String& slug, const juce::String& pathInArchive);
    static juce::String versionOf (const juce::File& bundle);

    static inline std::unique_ptr<LocalServices> services;
    static inline std::unique_ptr<HubAuth> auth;
    static inline bool auroraArchiveReplaced = false;   // the next test gets a fresh release

    juce::File scratch;   // this test's own temporary files (archives, references)
    ProductMap products;

    mutable std::mutex progressLock;
    std::vector<Progress> progress;
};

// Runs a command to the end; its exit code, or -1 when it could not start.
int runCommand (const juce::StringArray& command, juce::String* output = nullptr, int timeoutMs = 120000);

::std::ostream& operator<< (::std::ostream& out, const LibraryOutcome& outcome);

namespace juce
{
    inline void PrintTo (const StringArray& names, ::std::ostream* out)
    {
        *out << "{ " << names.joinIntoString (", ") << " }";
    }
}
