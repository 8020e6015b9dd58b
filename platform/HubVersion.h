#pragma once

// The version of this build ("1.2.0"), from the PELKO_VERSION build setting. Any thread.
namespace HubVersion
{
    const char* current();
}
