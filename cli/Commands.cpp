/*
 * Carries out one parsed command and turns its outcome into an exit status. run() settles where
 * the session is kept before any command that needs one; apart from sign-in and sign-out, those
 * then restore the session, and all but whoami go on to fetch the account's library. That library,
 * joined with a scan of the installed bundles, decides what is listed, installed, removed or
 * counted. The jobs share the auth object and the stop flag, which is looked at between plug-ins
 * and handed to the installer and the removal. Helpers print their own error through fail(), so
 * callers just pass the status on.
 */
#include "cli/Commands.h"
#include "platform/PageJson.h"
#include "cli/ExitStatus.h"
#include "cli/Progress.h"
#include "library/BundlePlacement.h"
#include "library/Catalogue.h"
#include "library/InstalledScan.h"
#include "library/Installer.h"
#include "library/ProductLock.h"
#include "library/Removal.h"
#include "library/UpdateCheck.h"
#include "platform/HubKeychain.h"
#include "platform/HubPaths.h"
#include "platform/HubSettings.h"
#include "platform/HubTrash.h"
#include "platform/HubVersion.h"
#include "platform/JsonText.h"
#include "platform/Terminal.h"
#include "platform/desktop/InstanceLink.h"

#include <cstdio>
#include <unistd.h>

namespace
{
    // The name tellRunningApp() addresses its message to, so it has to match the one the app
    // listens under.
    constexpr const char* appId = "com.pelkoaudio.hub";
    // What a running app takes from the instance link as "the plug-in folders changed".
    constexpr const char* pluginsChangedMessage = "--plugins-changed";

    void printLine (const juce::String& text)
    {
        std::fprintf (stdout, "%s\n", text.toRawUTF8());
    }

    // The var takes a counted reference to the new object, which frees it with the last var that
    // holds it; nothing here deletes it.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* dynamic = new juce::DynamicObject();
        for (const auto& [name, value] : members)
            dynamic->setProperty (name, value);
        return juce::var (dynamic);
    }

    void printJson (const juce::var& value)
    {
        printLine (PageJson::toJson (value));
    }

    // One owned product as the card shows it.
    struct Row
    {
        juce::String slug;
        Product product;
        // Not owned: it points into the map scanInstalled returned, so that map has to outlive the
        // row. Null means not installed.
        const InstalledPlugin* installed = nullptr;

        bool hasUpdate() const
        {
            // An installed copy whose version isn't known never counts as outdated, as there is
            // nothing to compare. The same test serves list, update and check, so the three agree
            // on what an update is.
            return installed != nullptr && product.installable && installed->versionKnown
                && UpdateCheck::isNewer (product.version, installed->version);
        }

        // The card's status chip, in the same words.
        juce::String status() const
        {
            // Being installed is looked at first, so a product that can't be installed at present
            // but is on the disk is not shown as "Coming soon".
            if (installed != nullptr)
                return hasUpdate() ? "Update available" : "Up to date";
            return product.installable ? "Not installed" : "Coming soon";
        }

        juce::String installedVersion() const
        {
            // Empty for not installed, which differs from "unknown" for a copy that is there
            // without a known version. The callers in list() test for null first and show null or
            // "-" instead.
            if (installed == nullptr)
                return {};
            return installed->versionKnown ? installed->version : juce::String ("unknown");
        }

        // The card's warnings: a host that won't see it, a system copy hosts use instead.
        juce::StringArray notes() const
        {
            juce::StringArray lines;
            if (installed == nullptr)
                return lines;
            if (! installed->host.visible)
            {
                // The reason is set in the middle of a sentence below, so it is trimmed, and a
                // blank one gets a general wording rather than leaving a gap before the full stop.
                auto reason = installed->host.reason.trim();
                if (reason.isEmpty())
                    reason = "some of its files are missing";
                lines.add ("Your music software won't see this plug-in: " + reason + ". Reinstall it.");
            }
            // A default File means that no other copy takes precedence. The folder holding the
            // copy is named, not the bundle itself, and its version is added only when there is
            // one.
            if (installed->usedCopy != juce::File())
                lines.add ("Your music software will use the copy in " + installed->usedCopy.getParentDirectory().getFullPathName()
                           + (installed->usedCopyVersion.isNotEmpty() ? ", version " + installed->usedCopyVersion : juce::String()) + ".");
            return lines;
        }
    };

    // The slugs of the products the account owns, in the library's words ("state": "owned").
    juce::StringArray ownedSlugs (const juce::var& library)
    {
        // A library without a "plugins" array gives an empty list, and a slug that occurs twice is
        // kept once.
        juce::StringArray slugs;
        if (const auto* plugins = HubJson::member (library, "plugins").getArray())
            for (const auto& entry : *plugins)
                if (HubJson::text (HubJson::member (entry, "state")) == "owned")
                    slugs.addIfNotAlreadyThere (HubJson::text (HubJson::member (entry, "slug")));
        return slugs;
    }

    // The catalogue's products the account owns.
    ProductMap ownedProducts (const juce::var& library)
    {
        // Products come from the catalogue and ownership from the raw reply, so a slug has to be
        // in both to count as the account's.
        const auto owned = ownedSlugs (library);
        ProductMap mine;
        for (const auto& [slug, product] : Catalogue::productsFrom (library))
            if (owned.contains (slug))
                mine[slug] = product;
        return mine;
    }

    // Of the owned products, the installed ones a newer version waits for.
    juce::StringArray updatesAmong (const ProductMap& mine)
    {
        juce::StringArray updates;
        // One scan covers all the products; the row built for each match lives just long enough to
        // ask hasUpdate(), so its pointer into this local map stays valid.
        const auto installed = scanInstalled (mine);
        for (const auto& [slug, product] : mine)
            if (const auto found = installed.find (slug); found != installed.end() && Row { slug, product, &found->second }.hasUpdate())
                updates.add (slug);
        return updates;
    }

    // The contexts' product look-up over a map that outlives the job.
    std::function<bool (const juce::String&, Product&)> lookupIn (const ProductMap& products)
    {
        // The map is captured by reference and the product is copied out. On false the caller's
        // product is left as it was.
        return [&products] (const juce::String& slug, Product& product)
        {
            const auto found = products.find (slug);
            if (found == products.end())
                return false;
            product = found->second;
            return true;
        };
    }

    void tellRunningApp()
    {
        // A running app rescans and redraws its cards; none running is fine.
        InstanceLink::tell (appId, pluginsChangedMessage);
    }

    // Puts right what a crashed or killed job left, unless another job is running now.
    void recover()
    {
        const auto dataFolder = HubPaths::dataFolder();
        ProductLock::recoverWhenIdle (dataFolder, [&]
        {
            BundlePlacement::recoverInterruptedInstalls (userPlugIns(), Installer::downloadsFolder (dataFolder));
        });
    }
}

Commands::Commands (const CommandLine& l) : line (l) {}

// Prints the message and hands the status back, so that a caller can write "return fail (...)".
// With --json the error also goes to stdout as an event, for a reader that follows that stream
// alone.
int Commands::fail (int status, const juce::String& message) const
{
    std::fprintf (stderr, "pelko: %s\n", message.toRawUTF8());
    if (line.json)
        printJson (object ({ { "event", "error" }, { "message", message }, { "exit", status } }));
    return status;
}

int Commands::run()
{
    // help and version come before the session store is chosen, so they work on a machine with no
    // Secret Service.
    if (line.command == "help")
    {
        std::fputs (CommandLine::usage().toRawUTF8(), stdout);
        return ExitStatus::ok;
    }
    if (line.command == "version")
    {
        printLine ("pelko " + juce::String (HubVersion::current()));
        return ExitStatus::ok;
    }

    if (const auto status = chooseStore(); status != ExitStatus::ok)
        return status;

    if (line.command == "sign-in")  return signIn();
    if (line.command == "sign-out") return signOut();
    if (line.command == "whoami")   return whoami();
    if (line.command == "list")     return list();
    if (line.command == "install")  return install (false);
    if (line.command == "update")   return install (true);
    if (line.command == "remove")   return remove();
    if (line.command == "check")    return check();
    // The parser lets through known commands only, so this is met when a word was added to its
    // list without a branch above.
    return fail (ExitStatus::usage, "Unknown command " + line.command + ".");
}

int Commands::chooseStore()
{
    if (line.sessionFile.isNotEmpty())
    {
        // A relative path counts from the folder the command was started in; an absolute one is
        // taken as it is. The file is checked before auth is pointed at it, so a refused one is
        // never used as the store.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (line.sessionFile);
        if (const auto problem = SessionStore::fileProblem (file); problem.isNotEmpty())
            return fail (ExitStatus::noSessionStore, problem);
        auth.store = SessionStore::inFile (file);
        return ExitStatus::ok;
    }

    // Never a file in its place unasked: the session would sit on the disk where the user did
    // not choose to keep it.
    if (! HubKeychain::answers())
        return fail (ExitStatus::noSessionStore,
                     "No Secret Service answers here, so the session the app keeps can't be reached. "
                     "Give --session-file PATH to keep it in a file of your own.");
    return ExitStatus::ok;
}

int Commands::signIn()
{
    // The address is trimmed, here and at the prompt, but the password is used exactly as read,
    // since spaces may belong to it.
    auto email = line.email.trim();
    std::optional<juce::String> password;

    if (line.passwordFromStdin)
    {
        // Standard input carries the password in this mode, so the address can't be asked for
        // there as well.
        if (email.isEmpty())
            return fail (ExitStatus::usage, "--password-stdin needs --email.");
        password = Terminal::readLine();
    }
    else
    {
        if (! Terminal::isTerminal (STDIN_FILENO))
            return fail (ExitStatus::usage, "No terminal to ask for the password on. Give --email and --password-stdin.");
        if (email.isEmpty())
        {
            // The prompt goes to stderr to keep stdout for the result, and is flushed because it
            // has no line end.
            std::fputs ("Email: ", stderr);
            std::fflush (stderr);
            email = Terminal::readLine().value_or (juce::String()).trim();
        }
        // Set for the hidden read alone, and cleared straight after it whatever was typed.
        prompting = true;
        password = Terminal::readHidden ("Password: ");
        prompting = false;
    }

    // One check for both ways in: a blank address, a read that gave no value and an empty password
    // all end here, before any request is made.
    if (email.isEmpty() || ! password.has_value() || password->isEmpty())
        return fail (ExitStatus::usage, "Enter your email and password.");

    const auto result = auth.signIn (email, *password);
    // Only a lost connection gets a status of its own; a wrong password and other refusals count
    // as failed.
    if (! result.ok)
        return fail (result.code == "offline" ? ExitStatus::offline : ExitStatus::failed, result.message);

    // The store fails silently (a locked keyring, a folder that isn't there): say so here.
    if (! auth.store.read().has_value())
        return fail (ExitStatus::noSessionStore, "Signed in, but the session couldn't be kept, so the next command won't find it.");

    if (line.json)
        printJson (object ({ { "ok", true }, { "email", auth.currentEmail() } }));
    else
        printLine ("Signed in as " + auth.currentEmail() + ".");
    return ExitStatus::ok;
}

int Commands::signOut()
{
    // A new process holds no session yet, so the kept one is loaded before it is signed out. The
    // result is ignored on purpose: with nothing kept, or no connection, signing out still goes on
    // and clears the stored library.
    auth.restore();
    auth.signOut();
    libraryCache().deleteFile();   // the next account must not see this one's library offline
    if (line.json)
        printJson (object ({ { "ok", true } }));
    else
        printLine ("Signed out.");
    return ExitStatus::ok;
}

int Commands::restoreSession()
{
    // Both conditions are needed: restore can fail and still leave the account signed in, and the
    // commands may then go on with a stored library or report the lost connection themselves.
    const auto result = auth.restore();
    if (result.ok || auth.isSignedIn())
        return ExitStatus::ok;   // a restore without a connection keeps the session for later

    // "none" means there was no session to restore, so the advice is to sign in first. Other
    // failures show the reason that came back, or a general line when it is empty.
    if (result.code == "none")
        return fail (ExitStatus::notSignedIn, "You're not signed in. Run pelko sign-in first.");
    return fail (ExitStatus::notSignedIn, result.message.isNotEmpty() ? result.message : juce::String ("Sign in again."));
}

int Commands::whoami()
{
    if (const auto status = restoreSession(); status != ExitStatus::ok)
        return status;

    if (line.json)
        printJson (object ({ { "email", auth.currentEmail() } }));
    else
        printLine (auth.currentEmail());
    return ExitStatus::ok;
}

// Callers have to go by status, not by the returned value. On failure the message has already been
// printed, except after a stop, where the caller returns in silence. With storedWillDo a lost
// connection can still end in success, with the library from the last fetch.
juce::var Commands::fetchLibrary (bool storedWillDo, int& status)
{
    status = ExitStatus::ok;
    if ((status = restoreSession()) != ExitStatus::ok)
        return {};

    int httpStatus = 0;
    // Read before the request and given to keepForSession with the reply, so the stored copy is
    // tied to the session that asked for it and not to one that began meanwhile.
    const auto session = auth.sessionNumber();
    const auto reply = auth.callFunction ("hub-library", httpStatus, {});

    // A 200 alone is not enough: a body that isn't a library falls through to "Unexpected reply"
    // and never replaces the stored copy.
    if (httpStatus == 200 && Catalogue::isGoodLibrary (reply))
    {
        auth.keepForSession (session, [&] { Catalogue::storeLibrary (reply); });
        return reply;
    }

    if (httpStatus == 401)
    {
        status = fail (ExitStatus::notSignedIn, "Your session has ended. Sign in again.");
        return {};
    }

    // Still 0 when no HTTP answer came. A stop is looked at first, because a call cut short by the
    // user must not be reported as a connection problem.
    if (httpStatus == 0)
    {
        if (stop.load())
        {
            status = ExitStatus::stopped;
            return {};
        }
        const auto offline = "Couldn't reach " + HubSettings::siteHost() + ". Check your internet connection.";
        // list and remove accept an old library; install and check don't, as they depend on the
        // current versions.
        if (storedWillDo)
            if (const auto stored = Catalogue::storedLibrary(); stored.isObject())
            {
                // Said on stderr, so JSON on stdout stays whole. The flag lets list() mark its
                // document as stored, and status is still ok from the restore.
                std::fprintf (stderr, "pelko: %s Showing your library as it was last fetched.\n", offline.toRawUTF8());
                fromStoredLibrary = true;
                return stored;
            }
        status = fail (ExitStatus::offline, offline);
        return {};
    }

    status = fail (ExitStatus::failed, "Unexpected reply from " + HubSettings::siteHost() + ". Try again.");
    return {};
}

int Commands::list()
{
    // Done before the scan below, so that the rows show the folders after any interrupted install
    // has been put right.
    recover();
    int status = 0;
    const auto library = fetchLibrary (true, status);
    if (status != ExitStatus::ok)
        return status;

    const auto mine = ownedProducts (library);
    const auto installed = scanInstalled (mine);

    // The rows point into installed, which is why that map is kept for the whole method.
    std::vector<Row> rows;
    for (const auto& [slug, product] : mine)
    {
        Row row { slug, product, nullptr };
        if (const auto found = installed.find (slug); found != installed.end())
            row.installed = &found->second;
        // With both options a row has to pass both tests. An update implies an installed copy, so
        // --updates alone gives the same rows as the two together.
        if ((line.installedOnly && row.installed == nullptr) || (line.updatesOnly && ! row.hasUpdate()))
            continue;
        rows.push_back (row);
    }

    if (line.json)
    {
        juce::Array<juce::var> plugins;
        for (const auto& row : rows)
        {
            // "installed" has three forms: null when the plug-in isn't there, "unknown" when its
            // version isn't known, and otherwise the version.
            auto entry = object ({ { "slug", row.slug }, { "title", row.product.title },
                                   { "installed", row.installed != nullptr ? juce::var (row.installedVersion()) : juce::var() },
                                   { "latest", row.product.version },
                                   { "status", row.status() },
                                   { "update", row.hasUpdate() } });
            // Points at the object that entry already holds, so properties set through it show up
            // in the entry added to the array. They are left out, not null, for a plug-in that
            // isn't installed.
            auto* members = entry.getDynamicObject();
            if (row.installed != nullptr)
            {
                members->setProperty ("where", row.installed->where);
                members->setProperty ("visible", row.installed->host.visible);
                if (! row.installed->host.visible)
                    members->setProperty ("reason", row.installed->host.reason);
                if (row.installed->usedCopy != juce::File())
                    members->setProperty ("usedCopy", object ({ { "folder", row.installed->usedCopy.getParentDirectory().getFullPathName() },
                                                               { "version", row.installed->usedCopyVersion } }));
                const auto notes = row.notes();
                if (! notes.isEmpty())
                    members->setProperty ("notes", juce::var (notes));
            }
            plugins.add (entry);
        }
        // JSON output ends here even without rows, as an empty "plugins" array; the sentences for
        // an empty list below are for people.
        auto document = object ({ { "plugins", plugins } });
        if (fromStoredLibrary)
            document.getDynamicObject()->setProperty ("stored", true);
        printJson (document);
        return ExitStatus::ok;
    }

    if (rows.empty())
    {
        // --updates is looked at first, so with both options the answer is about updates.
        printLine (line.updatesOnly ? "Everything is up to date." : line.installedOnly ? "None of your plug-ins is installed." : "Your library has no plug-ins.");
        return ExitStatus::ok;
    }

    // The starting widths are the lengths of the headings "SLUG" and "TITLE", so a column is never
    // narrower than its heading.
    int slugWidth = 4, titleWidth = 5;
    for (const auto& row : rows)
    {
        slugWidth = juce::jmax (slugWidth, row.slug.length());
        titleWidth = juce::jmax (titleWidth, row.product.title.length());
    }
    const auto cells = [&] (const juce::String& slug, const juce::String& title, const juce::String& have,
                            const juce::String& latest, const juce::String& state)
    {
        // Padding never cuts a value. "1.2.0 (system)" has 14 characters in a column of 10, so the
        // rest of that line moves four to the right. The trim drops blanks after an empty last
        // cell.
        return (slug.paddedRight (' ', slugWidth) + "  " + title.paddedRight (' ', titleWidth) + "  "
                + have.paddedRight (' ', 10) + "  " + latest.paddedRight (' ', 8) + "  " + state).trimEnd();
    };
    printLine (cells ("SLUG", "TITLE", "INSTALLED", "LATEST", "STATUS"));
    for (const auto& row : rows)
    {
        auto have = row.installed != nullptr ? row.installedVersion() : juce::String ("-");
        if (row.installed != nullptr && row.installed->where == "system")
            have += " (system)";
        printLine (cells (row.slug, row.product.title, have, row.product.version.isNotEmpty() ? row.product.version : "-", row.status()));
        // Indented to stand under the title: with a longest slug of 9 characters that is 11
        // blanks, the slug column and its two-space gap.
        for (const auto& note : row.notes())
            printLine (juce::String::repeatedString (" ", slugWidth + 2) + note);
    }
    return ExitStatus::ok;
}

int Commands::install (bool updating)
{
    recover();
    int status = 0;
    const auto library = fetchLibrary (false, status);
    if (status != ExitStatus::ok)
        return status;

    // The whole catalogue is kept beside the owned slugs, so that an unknown name and a product
    // not yet owned get different messages and statuses.
    const auto products = Catalogue::productsFrom (library);
    const auto owned = ownedSlugs (library);

    // A copy, because the list changes below: --all fills it, and plug-ins already up to date are
    // taken out. The parser refuses names together with --all, so it starts empty in that case.
    juce::StringArray slugs = line.slugs;
    if (line.all)
    {
        slugs.addArray (updatesAmong (ownedProducts (library)));
        if (slugs.isEmpty())
        {
            if (! line.json)
                printLine ("Everything is up to date.");
            return ExitStatus::ok;
        }
    }

    // Every name is checked before anything is downloaded: a typo never leaves half a job done.
    for (const auto& slug : slugs)
    {
        // The products.at() calls further down rely on this loop: past it, each slug is known to
        // be in the map.
        const auto found = products.find (slug);
        if (found == products.end())
            return fail (ExitStatus::unknownProduct, "There's no plug-in called " + slug + " in your library. See pelko list.");
        if (! owned.contains (slug))
            return fail (ExitStatus::notOwned, "You don't own " + found->second.title + " yet.");
    }

    // A named update is for what is installed and has one; the rest is said, not downloaded.
    if (updating && ! line.all)
    {
        // Holds just the named products, so the scan is limited to them.
        ProductMap named;
        for (const auto& slug : slugs)
            named[slug] = products.at (slug);
        const auto installed = scanInstalled (named);
        // Goes over line.slugs, not slugs, because the body removes entries from slugs and would
        // otherwise skip the one after each removal.
        for (const auto& slug : line.slugs)
        {
            const auto found = installed.find (slug);
            // One name that isn't installed ends the whole command, still before the first
            // download.
            if (found == installed.end())
                return fail (ExitStatus::failed, named[slug].title + " isn't installed. Install it with pelko install " + slug + ".");
            if (! Row { slug, named[slug], &found->second }.hasUpdate())
            {
                if (! line.json)
                    printLine (named[slug].title + " " + Row { slug, named[slug], &found->second }.installedVersion() + " is up to date.");
                // If this empties the list, the job loop below has nothing to do and the command
                // ends with status ok.
                slugs.removeString (slug);
            }
        }
    }

    // --json wins over the terminal test, so its output is the same on a screen and in a pipe.
    // Without it, the bar is for a terminal and plain lines are for a file or pipe.
    const auto style = line.json ? Progress::Style::json
                     : Terminal::isTerminal (STDOUT_FILENO) ? Progress::Style::bar : Progress::Style::lines;
    Progress progress (style, stdout, Terminal::columns (STDOUT_FILENO));

    // The callbacks hold references to products and progress, and the context a pointer to stop,
    // so all three have to live until the last runInstall has returned. Both locals are declared
    // above the context for that reason.
    Installer::Context context;
    context.findProduct = lookupIn (products);
    context.callFunction = [this] (const juce::String& name, int& s, const juce::var& body) { return auth.callFunction (name, s, body); };
    context.progress = [&progress] (const juce::String& slug, const juce::String& phase, int pct) { progress.phase (slug, phase, pct); };
    context.received = [&progress] (const juce::String& slug, juce::int64 bytes, juce::int64 total) { progress.received (slug, bytes, total); };
    context.waitingForProduct = [&progress] (const juce::String& slug) { progress.waiting (slug); };
    context.shuttingDown = &stop;
    context.authUrl = HubSettings::authUrl();
    context.dataFolder = HubPaths::dataFolder();
    context.userFolder = userPlugIns();

    int result = ExitStatus::ok;
    bool changed = false;
    for (const auto& slug : slugs)
    {
        // Looked at before each plug-in, so a stop that arrives between two of them starts no
        // further download.
        if (stop.load())
            break;

        const auto& product = products.at (slug);
        progress.begin (slug, product.title, updating ? "update" : "install");
        const auto outcome = Installer::runInstall (context, slug);

        if (outcome.ok)
        {
            // Remembered for after the loop, so a running app is told once and not per plug-in.
            changed = true;
            progress.finished (slug, true, product.title + " " + outcome.version.toString() + (updating ? " updated." : " installed."), outcome.version);
            continue;
        }

        progress.finished (slug, false, outcome.message, {});
        // After a stop the failure is the user's own doing, so it gets no error line and no
        // failure status.
        if (stop.load())
            break;
        const auto failed = ExitStatus::forFailure (outcome.code, outcome.message);
        std::fprintf (stderr, "pelko: %s: %s\n", slug.toRawUTF8(), outcome.message.toRawUTF8());
        // The first failure decides the exit status and the other plug-ins are still tried. If the
        // second of three ends with 7 and the third with 6, the command exits with 7.
        if (result == ExitStatus::ok)
            result = failed;
    }

    // Sent even after a failure or a stop, since plug-ins finished before it have already changed
    // the folders.
    if (changed)
        tellRunningApp();

    // A stop takes precedence over any failure recorded earlier.
    if (stop.load())
    {
        std::fprintf (stderr, "pelko: Stopped. Nothing half-installed was left.\n");
        return ExitStatus::stopped;
    }
    return result;
}

int Commands::remove()
{
    recover();
    int status = 0;
    // The library is needed here just to turn slugs into products, so a stored copy is good enough
    // and removing works without a connection.
    const auto library = fetchLibrary (true, status);
    if (status != ExitStatus::ok)
        return status;

    const auto products = Catalogue::productsFrom (library);
    // All names are checked before the first removal, and products.at() below depends on it.
    // Ownership isn't asked for, so a plug-in the account no longer owns can still be removed.
    for (const auto& slug : line.slugs)
        if (products.find (slug) == products.end())
            return fail (ExitStatus::unknownProduct, "There's no plug-in called " + slug + " in your library. See pelko list.");

    Removal::Context context;
    context.findProduct = lookupIn (products);
    context.moveToTrash = HubTrash::moveToTrash;
    context.shuttingDown = &stop;
    context.dataFolder = HubPaths::dataFolder();
    context.userFolder = userPlugIns();
    context.waitingForProduct = [this, &products] (const juce::String& slug)
    {
        // Left out with --json, where stdout carries event objects and a plain sentence would
        // break a reader.
        if (! line.json)
            printLine (products.at (slug).title + ": waiting for another install or removal of it to finish");
    };

    int result = ExitStatus::ok;
    bool changed = false;
    for (const auto& slug : line.slugs)
    {
        if (stop.load())
            break;
        const auto outcome = Removal::remove (context, slug);
        if (line.json)
        {
            // One event per plug-in tried, whether it worked or not; "message" is present only for
            // a failure.
            auto event = object ({ { "event", "done" }, { "slug", slug }, { "ok", outcome.ok } });
            if (! outcome.ok)
                event.getDynamicObject()->setProperty ("message", outcome.message);
            printJson (event);
        }
        if (outcome.ok)
        {
            changed = true;
            if (! line.json)
                printLine (products.at (slug).title + " moved to the Trash.");
            continue;
        }
        // Also printed with --json, because it goes to stderr and so stays out of the events.
        std::fprintf (stderr, "pelko: %s: %s\n", slug.toRawUTF8(), outcome.message.toRawUTF8());
        // Unlike install(), which maps each outcome to its own status, any failure here counts as
        // plain failed, and the loop goes on to the next plug-in.
        if (result == ExitStatus::ok)
            result = ExitStatus::failed;
    }

    if (changed)
        tellRunningApp();
    // As in install(), a stop outranks the failures, and the app has been told of whatever was
    // removed before it.
    return stop.load() ? ExitStatus::stopped : result;
}

int Commands::check()
{
    recover();
    int status = 0;
    const auto library = fetchLibrary (false, status);
    if (status != ExitStatus::ok)
        return status;

    // Counts the same plug-ins that "update --all" would take, as both ask updatesAmong() about
    // the owned products.
    const auto updates = updatesAmong (ownedProducts (library));

    // "updates" is the number and "plugins" the slugs. Both are present when there is nothing to
    // update, as 0 and an empty array.
    if (line.json)
        printJson (object ({ { "updates", updates.size() }, { "plugins", juce::var (updates) } }));
    else if (updates.isEmpty())
        printLine ("Everything is up to date.");
    else
        printLine (juce::String (updates.size()) + (updates.size() == 1 ? " update: " : " updates: ") + updates.joinIntoString (", "));

    // Scripts can go by the status alone. With two updates waiting, the line reads "2 updates: "
    // and the two slugs, and the status is updatesAvailable, which is not a failure although it
    // isn't ok.
    return updates.isEmpty() ? ExitStatus::ok : ExitStatus::updatesAvailable;
}
