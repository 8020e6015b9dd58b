#pragma once
#include "platform/inspect/BundleFacts.h"

// Everything the scan and the host's-eye check read from one bundle, read here, inside the
// inspect helper: an LV2's manifest and data (lilv), each binary's ELF headers and the libraries
// it needs, and the version the bundle states (Info.plist, moduleinfo.json). Each file is stamped
// just before it is first read, so a file that changes while it is read no longer matches.
//
// Threads: any; blocking file reads.
namespace BundleRead
{
    BundleFacts::Report read (const BundleFacts::Request& request);
}
