#include "AccountFixture.h"

#include <cstdlib>

void AccountTest::SetUpTestSuite()
{
    services = std::make_unique<LocalServices>();

    // Our stand-in for xdg-open records each address it is given, one per line.
    openerFolder = juce::File::createTempFile ("pelko-opener");
    openerFolder.createDirectory();
    const auto script = openerFolder.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + openerFolder.getChildFile ("opened.txt").getFullPathName() + "\"\n",
                            false, false, "\n");
    script.setExecutePermission (true);

    const char* path = std::getenv ("PATH");
    setenv ("PATH", (openerFolder.getFullPathName() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).toRawUTF8(), 1);
}

void AccountTest::TearDownTestSuite()
{
    services.reset();
    openerFolder.deleteRecursively();
}

void AccountTest::SetUp()
{
    ASSERT_NE (services, nullptr);
    ASSERT_TRUE (services->isRunning()) << "the local services did not start (PELKO_SERVICES_BIN)";
    services->applySettings();
    services->reset();
    HubKeychain::remove ("session");
    HubPaths::dataFolder().deleteRecursively();
    openerFolder.getChildFile ("opened.txt").deleteFile();
}

void AccountTest::TearDown()
{
    pool.removeAllJobs (false, 30000);
    services->setFaults (juce::var (new juce::DynamicObject()));
}

juce::var AccountTest::call (NativeFunction function, const juce::Array<juce::var>& args, bool* immediate)
{
    std::promise<juce::var> result;
    auto answer = result.get_future();
    function (context, args, [&result] (juce::var value) { result.set_value (value); });

    if (immediate != nullptr)
        *immediate = answer.wait_for (std::chrono::seconds (0)) == std::future_status::ready;

    return answer.get();
}

juce::var AccountTest::signInDemo()
{
    return call (AccountFunctions::signIn, { LocalServices::demoEmail(), LocalServices::password() });
}

juce::var AccountTest::storedItem()
{
    const auto secret = HubKeychain::read ("session");
    return secret.has_value() ? juce::JSON::parse (*secret) : juce::var();
}

juce::String AccountTest::storedRefreshToken()
{
    return storedItem().getProperty ("refresh_token", {}).toString();
}

bool AccountTest::dispatchUntil (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return condition();
}

juce::StringArray AccountTest::openedAddresses()
{
    juce::StringArray lines;
    openerFolder.getChildFile ("opened.txt").readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}

juce::var AccountTest::rule (const juce::String& match, int status, const juce::String& body, const juce::String& contentType)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("match", match);
    object->setProperty ("status", status);
    object->setProperty ("body", body);
    object->setProperty ("content_type", contentType);
    return juce::var (object);
}

juce::var AccountTest::faults (std::initializer_list<juce::var> rules)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("rules", juce::Array<juce::var> (rules));
    return juce::var (object);
}
