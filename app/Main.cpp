#include "app/PelkoHubApplication.h"
#include "platform/desktop/GraphicalSession.h"

#include <iostream>

JUCE_CREATE_APPLICATION_DEFINE (PelkoHubApplication)

// JUCE's standard entry point (START_JUCE_APPLICATION), after one question it does not ask:
// whether there is a display to show the window on. Without one, the app says so and ends
// before JUCE starts, also for a start at login (its standard error goes to the session's log).
int main (int argc, char* argv[])
{
    if (const auto problem = GraphicalSession::missingDisplayMessage(); ! problem.empty())
    {
        std::cerr << problem << std::endl;
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
