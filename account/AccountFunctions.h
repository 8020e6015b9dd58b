#pragma once
#include "account/HubAuth.h"

#include <functional>

// Bodies of the native functions "restore", "signIn", "signOut" and "api", which the main
// component registers. They work only on the pieces handed in, so they run the same inside
// the app and in tests.
//
// Threads: the bodies are called on the message thread. Each either answers at once (the
// "missing" sign-in, a function name that is not allowed) or queues one job on the pool and
// returns; the job calls the completion from its worker thread. Opening a checkout page is
// posted back to the message thread.
namespace AccountFunctions
{
    using Completion = std::function<void (juce::var)>;

    struct Context
    {
        HubAuth& auth;
        juce::ThreadPool& pool;
        // Hands a good library reply (fresh or stored) to the product catalogue. Any thread.
        std::function<void (const juce::var& libraryReply)> rememberProducts;
    };

    // {"ok", "code", "message", "signedIn", "email"}, the last two read from auth now. Any thread.
    juce::var stateObject (const HubAuth::Result& result, const HubAuth& auth);

    void restore (const Context& context, const juce::Array<juce::var>& args, Completion done);
    void signIn  (const Context& context, const juce::Array<juce::var>& args, Completion done);
    void signOut (const Context& context, const juce::Array<juce::var>& args, Completion done);
    void api     (const Context& context, const juce::Array<juce::var>& args, Completion done);

    // Whether the page may call this site function through "api" (exact, case-sensitive).
    bool isAllowedFunction (const juce::String& name);
}
