// One install as the app runs it, in a process of its own that crash_loop.py can kill at any
// moment: signs in, reads the catalogue from "hub-library", puts right what an earlier run
// left (as the app does first thing on its install thread), then installs one product.
//
//   install_driver --slug S [--email E] [--password P]   (or the password in PELKO_DRIVER_PASSWORD)
//   install_driver --recover-only
//
// Prints one line per phase as it begins, with milliseconds since the start, flushed at once:
//   phase download <ms> | phase unpack <ms> | phase placing <ms> | done ok <version> <ms>
//   | done failed <message> | recovered <ms>
// Exit code 0 on success, 1 when the install failed, 2 for a bad command line or no session.
#include "account/HubAuth.h"
#include "library/BundlePlacement.h"
#include "library/Catalogue.h"
#include "library/Installer.h"
#include "library/ProductLock.h"
#include "platform/HubPaths.h"
#include "platform/HubSettings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
    const auto started = juce::Time::getMillisecondCounterHiRes();

    void say (const juce::String& line)
    {
        const auto ms = (juce::int64) (juce::Time::getMillisecondCounterHiRes() - started);
        std::printf ("%s %lld\n", line.toRawUTF8(), (long long) ms);
        std::fflush (stdout);
    }

    juce::String option (const juce::StringArray& args, const char* name, const juce::String& fallback = {})
    {
        const auto at = args.indexOf (name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    }

    // Placement has no progress of its own. It makes "<bundle>.pelko-new" and then
    // "<bundle>.pelko-old" beside the destination (the staging copy lives for a moment, the
    // backup while it is deleted), which this watcher sees within a millisecond.
    class PlacingWatch
    {
    public:
        explicit PlacingWatch (const Product& product)
            : marks { BundlePlacement::stagingOf (lv2In (userPlugIns(), product.bundle)),
                      BundlePlacement::stagingOf (vst3In (userPlugIns(), product.bundle)),
                      BundlePlacement::backupOf (lv2In (userPlugIns(), product.bundle)),
                      BundlePlacement::backupOf (vst3In (userPlugIns(), product.bundle)) },
              thread ([this] { watch(); })
        {
        }

        ~PlacingWatch()
        {
            stop = true;
            thread.join();
        }

    private:
        void watch()
        {
            while (! stop)
            {
                for (const auto& mark : marks)
                {
                    if (mark.exists())
                    {
                        say ("phase placing");
                        return;
                    }
                }
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        }

        juce::File marks[4];
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto downloads = Installer::downloadsFolder (HubPaths::dataFolder());

    if (args.contains ("--recover-only"))
    {
        BundlePlacement::recoverInterruptedInstalls (userPlugIns(), downloads);
        say ("recovered");
        return 0;
    }

    const auto slug = option (args, "--slug");
    const auto email = option (args, "--email", "demo@pelko.test");
    const char* fromEnvironment = std::getenv ("PELKO_DRIVER_PASSWORD");
    const auto password = option (args, "--password", fromEnvironment != nullptr ? juce::String (fromEnvironment) : juce::String());
    if (slug.isEmpty() || password.isEmpty())
    {
        std::fprintf (stderr, "usage: install_driver --slug S [--email E] [--password P] | --recover-only\n");
        return 2;
    }

    HubAuth auth;
    if (const auto session = auth.signIn (email, password); ! session.ok)
    {
        std::fprintf (stderr, "sign-in failed: %s\n", session.message.toRawUTF8());
        return 2;
    }

    int status = 0;
    const auto products = Catalogue::productsFrom (auth.callFunction ("hub-library", status, {}));
    const auto entry = products.find (slug);
    if (status != 200 || entry == products.end())
    {
        std::fprintf (stderr, "no catalogue entry for %s (status %d)\n", slug.toRawUTF8(), status);
        return 2;
    }

    const std::atomic<bool> shuttingDown { false };
    Installer::Context context;
    context.findProduct = [&products] (const juce::String& wanted, Product& product)
    {
        const auto found = products.find (wanted);
        if (found == products.end())
            return false;
        product = found->second;
        return true;
    };
    context.callFunction = [&auth] (const juce::String& name, int& code, const juce::var& body)
    {
        return auth.callFunction (name, code, body);
    };
    context.progress = [said = juce::String()] (const juce::String&, const juce::String& phase, int) mutable
    {
        // Download percents are not phases; only the change of phase is told.
        if (phase != said)
            say ("phase " + juce::String (phase == "install" ? "unpack" : phase));
        said = phase;
    };
    context.shuttingDown = &shuttingDown;
    context.authUrl = HubSettings::authUrl();
    context.dataFolder = HubPaths::dataFolder();
    context.userFolder = userPlugIns();

    // The app queues this before any install on the same thread, and skips it while another
    // process installs.
    ProductLock::recoverWhenIdle (context.dataFolder, [&]
    {
        BundlePlacement::recoverInterruptedInstalls (context.userFolder, downloads);
    });

    LibraryOutcome outcome;
    {
        const PlacingWatch watch (entry->second);
        outcome = Installer::runInstall (context, slug);
    }

    if (! outcome.ok)
    {
        say ("done failed " + outcome.message);
        return 1;
    }

    say ("done ok " + outcome.version.toString());
    return 0;
}
