#pragma once
#include <juce_core/juce_core.h>

#include <sys/types.h>

// The local services (pelko-services, path in PELKO_SERVICES_BIN) started on a free loopback
// port, with their test switches (/__test/*) on, for the tests of one suite, with the app's PELKO_HUB_* settings pointed at them. The
// server ends with this object, or with the test binary however that ends. Test-thread only.
class LocalServices
{
public:
    explicit LocalServices (const juce::StringArray& extraArguments = {});
    ~LocalServices();

    bool isRunning() const                { return pid > 0 && port > 0; }
    juce::String base() const             { return "http://127.0.0.1:" + juce::String (port); }
    juce::String host() const             { return "127.0.0.1:" + juce::String (port); }

    static juce::String demoEmail()       { return "demo@pelko.test"; }
    static juce::String plainEmail()      { return "plain@pelko.test"; }
    static juce::String unconfirmedEmail(){ return "unconfirmed@pelko.test"; }
    static juce::String password()        { return "pelko-demo"; }
    static juce::String anonKey()         { return "pelko-local-anon-key"; }

    // Points every PELKO_HUB_* address at these services.
    void applySettings() const;

    // A canned reply for requests whose path and query start with `match`, and the faults
    // object that holds such rules.
    static juce::var rule (const juce::String& match, int status, const juce::String& body,
                           const juce::String& contentType = "application/json");
    static juce::var faultsWithRules (std::initializer_list<juce::var> rules);

    // The test switches: faults ({} turns them off), request counts, a reset of both.
    void setFaults (const juce::var& faults) const;
    int count (const juce::String& kind) const;
    void reset() const;

    // One request to the services, for setting up and checking tests.
    juce::var send (const juce::String& method, const juce::String& path, const juce::var& body = {},
                    const juce::String& bearer = {}, int* status = nullptr) const;

private:
    pid_t pid = -1;
    int port = 0;
    juce::File dataDir;
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const juce::String& value);
    ~ScopedEnvironment();

private:
    juce::String name;
    bool hadValue = false;
    juce::String oldValue;
};

// An address on loopback where nothing listens: every request there gets no reply.
juce::String unreachableBase();
