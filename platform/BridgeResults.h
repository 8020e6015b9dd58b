#pragma once
#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

// Result objects of native functions. Members keep the order given, so the page sees them in
// that order in the JSON too. Any thread.
namespace HubBridge
{
    inline juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& [name, value] : members)
            object->setProperty (name, value);
        return juce::var (object);
    }

    // A failed operation: {"ok": false, "code", "message", "status"}; the message is shown as is.
    inline juce::var fail (const juce::String& message, const juce::String& code, int status)
    {
        return makeObject ({ { "ok", false }, { "code", code }, { "message", message }, { "status", status } });
    }
}
