#pragma once
#include <juce_core/juce_core.h>

// Reading text out of replies from the services. Any thread.
namespace HubJson
{
    // A value as text the way juce::var converts it (a number becomes its decimal text, null
    // becomes ""), except that an object or an array gives "": juce would hand back debug text
    // such as "Object 0x5ec0" or "[Array]", which must never pass for a token or a file name.
    inline juce::String text (const juce::var& value)
    {
        if (value.isObject() || value.isArray())
            return {};

        return value.toString();
    }

    // The named member of an object; void when the value is not an object or lacks it.
    inline juce::var member (const juce::var& object, const juce::Identifier& name)
    {
        if (auto* dynamic = object.getDynamicObject())
            return dynamic->getProperty (name);

        return {};
    }

    inline bool has (const juce::var& object, const juce::Identifier& name)
    {
        auto* dynamic = object.getDynamicObject();
        return dynamic != nullptr && dynamic->hasProperty (name);
    }
}
