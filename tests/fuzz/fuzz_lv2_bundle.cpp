// An LV2 bundle as hosts read it: the input is its manifest.ttl (serd, then lilv), the data
// file a manifest may name, and its binary (the ELF header check).
#include "FuzzCheck.h"
#include "FuzzFolder.h"
#include "library/HostCheck.h"
#include "platform/BoundedRead.h"
#include "platform/inspect/helper/BundleInspection.h"
#include "platform/inspect/helper/BundleRead.h"

#include <cstdint>
#include <string>

namespace
{
    bool isInside (const juce::File& file, const juce::File& folder)
    {
        return file.getFullPathName().startsWith (folder.getFullPathName() + "/");
    }

    bool isClean (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        return BoundedRead::isCleanUtf8 (utf8.data(), utf8.size());
    }
}

// sord 0.16.14 (Debian 12's libsord-0-0) leaks the expanded URI of a prefixed name whose prefix
// is not an absolute URI (an @prefix of <h&tp://...>): sord_node_from_serd_node mallocs it and
// hands it to sord_new_uri_counted without copying, which refuses it and returns without
// freeing it. 37 bytes per such name, under lilv_world_load_bundle; nothing of ours holds it.
// Drop this once sord frees the buffer on that path.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:sord_node_from_serd_node\n";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto bundle = fuzzFolder().getChildFile ("synth.lv2");
    writeWhole (bundle.getChildFile ("manifest.ttl"), data, size);
    writeWhole (bundle.getChildFile ("synth.so"), data, size);
    // And the data file the seeds' manifests name, which lilv reads for the revision.
    writeWhole (bundle.getChildFile ("aurora.ttl"), data, size);

    // A verdict for every input (a hang is caught by the fuzzer's timeout).
    const auto read = BundleInspection::readLv2 (bundle);
    FUZZ_CHECK (read.plugins >= 0 && read.binaries.size() <= (size_t) read.plugins);
    for (const auto& binary : read.binaries)
        FUZZ_CHECK (isInside (binary, bundle));
    for (const auto& file : read.dataFiles)
        FUZZ_CHECK (isInside (file, bundle));
    FUZZ_CHECK (isClean (read.revision));
    if (read.manifest != BundleInspection::Manifest::read)
        FUZZ_CHECK (read.plugins == 0);

    // What the inspect helper reads, as it answers it, through the app's reader of the answer.
    const auto path = bundle.getFullPathName().toStdString();
    const auto answer = BundleFacts::decodeReport (BundleFacts::encode (0, BundleRead::read ({ BundleFacts::Kind::lv2, path, path })));
    FUZZ_CHECK (answer && answer->first == 0);
    const auto view = HostCheck::viewFrom (BundleFacts::Kind::lv2, answer->second);
    FUZZ_CHECK (view.visible == view.reason.isEmpty());
    FUZZ_CHECK (isClean (view.reason) && isClean (view.version));

    const auto binary = BundleInspection::sharedObject (bundle, bundle.getChildFile ("synth.so"), BundleInspection::Format::lv2);
    if (size < 4 || std::string (reinterpret_cast<const char*> (data), 4) != "\x7f" "ELF")
        FUZZ_CHECK (binary.verdict == BundleInspection::Binary::notElf);
    FUZZ_CHECK (binary.verdict == BundleInspection::Binary::libraryMissing || binary.missingLibrary.isEmpty());
    FUZZ_CHECK (isClean (binary.missingLibrary));
    FUZZ_CHECK (binary.verdict == BundleInspection::Binary::symbolMissing || binary.missingSymbol.isEmpty());
    FUZZ_CHECK (isClean (binary.missingSymbol));
    return 0;
}
