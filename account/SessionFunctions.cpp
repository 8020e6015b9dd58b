// "restore", "signIn" and "signOut": the page's handles on the session.
#include "account/AccountFunctions.h"
#include "library/Catalogue.h"
#include "platform/BridgeResults.h"

namespace
{
    // A call with too few arguments yields a void var here, whose text is empty, so signIn treats
    // it like a blank field.
    juce::var argument (const juce::Array<juce::var>& args, int index)
    {
        return index < args.size() ? args[index] : juce::var();
    }
}

namespace AccountFunctions
{
    juce::var stateObject (const HubAuth::Result& result, const HubAuth& auth)
    {
        // The last two come from auth, not from the result: a failed sign-in over a live session
        // gives ok false with signedIn true.
        return HubBridge::makeObject ({ { "ok", result.ok },
                                        { "code", result.code },
                                        { "message", result.message },
                                        { "signedIn", auth.isSignedIn() },
                                        { "email", auth.currentEmail() } });
    }

    void restore (const Context& context, const juce::Array<juce::var>&, Completion done)
    {
        // The job holds auth by reference, so auth must outlive the pool's jobs.
        context.pool.addJob ([&auth = context.auth, done = std::move (done)]
        {
            done (stateObject (auth.restore(), auth));
        });
    }

    void signIn (const Context& context, const juce::Array<juce::var>& args, Completion done)
    {
        const auto email = argument (args, 0).toString();
        const auto password = argument (args, 1).toString();

        // Trimming serves only this test, since auth.signIn trims the address it sends. A password
        // of spaces counts as given.
        if (email.trim().isEmpty() || password.isEmpty())
        {
            done (stateObject ({ false, "missing", "Enter your email and password." }, context.auth));
            return;
        }

        context.pool.addJob ([&auth = context.auth, email, password, done = std::move (done)]
        {
            done (stateObject (auth.signIn (email, password), auth));
        });
    }

    void signOut (const Context& context, const juce::Array<juce::var>&, Completion done)
    {
        context.pool.addJob ([&auth = context.auth, done = std::move (done)]
        {
            // This must precede the deletion: it starts a new session number, so a library reply
            // still under way can't write the copy back afterwards.
            auth.signOut();
            libraryCache().deleteFile();   // the next account must not see this one's library offline
            // Reported as ok even when the logout call got no reply, because the local session is
            // cleared regardless.
            done (stateObject ({ true, "signed_out", {} }, auth));
        });
    }
}
