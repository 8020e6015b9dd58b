// The Info.plist readers (libxml2 and libplist), and the scan's version reading over a bundle
// whose Contents/Info.plist and Contents/Resources/moduleinfo.json hold the input: the inspect
// helper's reading, in process, its answer read back as the app reads it.
#include "FuzzCheck.h"
#include "FuzzFolder.h"
#include "library/HostCheck.h"
#include "platform/BoundedRead.h"
#include "platform/inspect/helper/BundleRead.h"
#include "platform/inspect/helper/PropertyList.h"

#include <cstdint>
#include <string>

namespace
{
    constexpr const char* versionKey = "CFBundleShortVersionString";

    bool isClean (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        return BoundedRead::isCleanUtf8 (utf8.data(), utf8.size());
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);

    if (const auto fromXml = PropertyList::xmlTopLevelText (bytes, versionKey))
        FUZZ_CHECK (isClean (*fromXml) && fromXml->trim() == *fromXml);
    FUZZ_CHECK (isClean (PropertyList::topLevelString (bytes, versionKey)));

    // The scan: a version comes out only under the 32-character rule.
    static const auto bundle = fuzzFolder().getChildFile ("Synth.vst3");
    writeWhole (bundle.getChildFile ("Contents/Info.plist"), data, size);
    writeWhole (bundle.getChildFile ("Contents/Resources/moduleinfo.json"), data, size);
    const auto path = bundle.getFullPathName().toStdString();
    const auto answer = BundleFacts::decodeReport (BundleFacts::encode (0, BundleRead::read ({ BundleFacts::Kind::vst3, path, path })));
    FUZZ_CHECK (answer && answer->first == 0);
    const auto version = HostCheck::viewFrom (BundleFacts::Kind::vst3, answer->second).version;
    FUZZ_CHECK (version.length() <= 32);
    FUZZ_CHECK (isClean (version));
    return 0;
}
