/*
 * Runs the services binary as a child process, learns its port from a line it prints, and talks to
 * it over loopback HTTP. The constructor forks, reads the child's output through a pipe and, once
 * both pid and port are set, writes the addresses into this process's environment. The switches
 * for faults, counts and reset go through send(), so they need a successful start first.
 * ScopedEnvironment overrides one variable for a scope and undoes that at its end.
 */
#include "LocalServices.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

LocalServices::LocalServices (const juce::StringArray& extraArguments)
{
    const char* binary = std::getenv ("PELKO_SERVICES_BIN");
    // Unset and empty are treated alike: pid stays -1 and port 0, so isRunning() is false and no
    // process is started.
    if (binary == nullptr || *binary == 0)
        return;

    dataDir = juce::File::createTempFile ("pelko-services-data");
    dataDir.createDirectory();

    juce::StringArray arguments { binary, "--port", "0", "--quiet", "--data-dir", dataDir.getFullPathName(),
                                  "--anon-key", anonKey(), "--test-routes" };
    arguments.addArray (extraArguments);

    std::vector<std::string> storage;
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());
    // These are raw pointers into storage, so storage must be complete first: a later push_back
    // there could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
        return;

    // fork rather than posix_spawn, so the child can ask to die with us before it runs the
    // services: a test binary that crashes, is killed, or is ended by CTest's time-out then
    // leaves no server behind. The signal follows the thread that forks, which is the test
    // thread and lives as long as the binary. After fork only async-signal-safe calls.
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0)
    {
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that case.
        if (prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit (127);
        dup2 (pipeEnds[1], STDOUT_FILENO);
        close (pipeEnds[0]);
        close (pipeEnds[1]);
        execve (binary, argv.data(), environ);
        _exit (127);
    }

    // While the parent held a write end of its own, fgets would never see end of file, and a child
    // that exits before its ready line would hang the tests.
    close (pipeEnds[1]);

    // The ready line names the port the system picked.
    if (FILE* out = fdopen (pipeEnds[0], "r"))
    {
        char line[512];
        while (pid > 0 && std::fgets (line, sizeof line, out) != nullptr)
        {
            const juce::String text (line);
            if (text.startsWith ("PELKO_SERVICES_READY"))
            {
                // "port=41873" gives 41873. Without "port=" the text is empty and the value 0, so
                // isRunning() stays false.
                port = text.fromFirstOccurrenceOf ("port=", false, false).getIntValue();
                break;
            }
        }
        std::fclose (out);   // the server writes nothing more to standard output with --quiet
    }

    if (isRunning())
        applySettings();
}

LocalServices::~LocalServices()
{
    // A child that never named a port still has to be ended. With pid at -1, kill would signal
    // every process it may reach. Waiting reaps the child before its data folder is deleted.
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }
    dataDir.deleteRecursively();
}

void LocalServices::applySettings() const
{
    setenv ("PELKO_HUB_SITE_URL", (base() + "/site").toRawUTF8(), 1);
    setenv ("PELKO_HUB_AUTH_URL", (base() + "/auth").toRawUTF8(), 1);
    setenv ("PELKO_HUB_CHECKOUT_PREFIX", (base() + "/checkout/").toRawUTF8(), 1);
    setenv ("PELKO_HUB_SITE_HOST", host().toRawUTF8(), 1);
    setenv ("PELKO_HUB_ANON_KEY", anonKey().toRawUTF8(), 1);
}

juce::var LocalServices::send (const juce::String& method, const juce::String& path, const juce::var& body,
                               const juce::String& bearer, int* status) const
{
    juce::String headers = "apikey: " + anonKey();
    if (bearer.isNotEmpty())
        headers << "\r\nAuthorization: Bearer " << bearer;

    auto url = juce::URL::createWithoutParsing (base() + path);
    if (method == "POST")
    {
        headers << "\r\nContent-Type: application/json";
        // A void body goes out as {}, so a POST without arguments still carries a JSON object.
        const auto json = juce::JSON::toString (body.isVoid() ? juce::var (new juce::DynamicObject()) : body, true);
        url = url.withPOSTData (json);
    }

    int code = 0;
    auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                             .withExtraHeaders (headers)
                                             .withConnectionTimeoutMs (15000)
                                             .withStatusCode (&code));
    // The code is still 0 when no reply came, which tells a failed connection from an HTTP error.
    if (status != nullptr)
        *status = code;

    return stream != nullptr ? juce::JSON::parse (stream->readEntireStreamAsString()) : juce::var();
}

juce::var LocalServices::rule (const juce::String& match, int status, const juce::String& body, const juce::String& contentType)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("match", match);
    object->setProperty ("status", status);
    object->setProperty ("body", body);
    object->setProperty ("content_type", contentType);
    return juce::var (object);
}

juce::var LocalServices::faultsWithRules (std::initializer_list<juce::var> rules)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("rules", juce::Array<juce::var> (rules));
    return juce::var (object);
}

void LocalServices::setFaults (const juce::var& faults) const
{
    int status = 0;
    send ("POST", "/__test/faults", faults, {}, &status);
    jassert (status == 200);
}

int LocalServices::count (const juce::String& kind) const
{
    // A kind that is absent from the stats reads as 0.
    return (int) send ("GET", "/__test/stats").getProperty (juce::Identifier (kind), 0);
}

void LocalServices::reset() const
{
    send ("POST", "/__test/reset");
}

ScopedEnvironment::ScopedEnvironment (const char* variable, const juce::String& value)
    : name (variable)
{
    if (const char* old = std::getenv (variable))
    {
        // The text is copied before setenv runs, since that may invalidate the pointer from
        // getenv. hadValue keeps an empty old value apart from an unset one.
        hadValue = true;
        oldValue = old;
    }
    setenv (variable, value.toRawUTF8(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (hadValue)
        setenv (name.toRawUTF8(), oldValue.toRawUTF8(), 1);
    else
        unsetenv (name.toRawUTF8());
}

juce::String unreachableBase()
{
    // Port 1 on loopback: nothing listens there, so the connection is refused at once.
    return "http://127.0.0.1:1";
}
