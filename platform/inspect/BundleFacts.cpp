#include "platform/inspect/BundleFacts.h"
#include "platform/PageJson.h"
#include "platform/GuardedJson.h"

#include <charconv>
#include <sys/utsname.h>

namespace
{
    using namespace BundleFacts;

    // Far above what any real bundle gives: a few files, a few plug-ins, names of a few dozen bytes.
    constexpr size_t maxLineBytes = 4 * 1024 * 1024;
    // Bounds both the length of a decoded list and the plug-in, binary and incomplete counts.
    // Checked on decoding only.
    constexpr int maxListed = 10000;
    constexpr int maxTextBytes = 8192;

    juce::var text (const std::string& s)  { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

    // Five decimal numbers with one space between them, in the order readStamp takes them. As text
    // they do not depend on what a JSON number can hold.
    std::string stampText (const FileStamp& s)
    {
        return std::to_string (s.device) + " " + std::to_string (s.inode) + " " + std::to_string (s.size) + " "
               + std::to_string (s.modified) + " " + std::to_string (s.changed);
    }

    // A field of the answer, or nothing when it is missing or of another shape.
    struct Fields
    {
        // Only a reference: the parsed var that owns the object must outlive this.
        const juce::DynamicObject& object;
        // Once false it stays false, so one test after the last read covers them all.
        bool ok = true;

        const juce::var& get (const char* name)
        {
            const auto& value = object.getProperty (name);
            if (value.isVoid())
                ok = false;
            return value;
        }

        // Both bounds are inclusive. A failure gives lowest, so a caller that casts the result to
        // an enum still gets a value within its range. A fraction or a 64-bit value is refused
        // too, as isInt holds for plain ints alone.
        int number (const char* name, int lowest, int highest)
        {
            const auto& value = get (name);
            if (! value.isInt() || (int) value < lowest || (int) value > highest)
                return (ok = false), lowest;
            return (int) value;
        }

        bool flag (const char* name)
        {
            const auto& value = get (name);
            if (! value.isBool())
                ok = false;
            // Gives false after any earlier failure too, not just for a bad value of its own.
            return ok && (bool) value;
        }

        std::string string (const juce::var& value)
        {
            // The limit counts UTF-8 bytes, not characters: 8192 bytes pass, and an "é" takes two
            // of them.
            if (! value.isString() || value.toString().getNumBytesAsUTF8() > (size_t) maxTextBytes)
                return (ok = false), std::string();
            return value.toString().toStdString();
        }

        std::string string (const char* name)  { return string (get (name)); }

        const juce::Array<juce::var>& list (const char* name)
        {
            // Static because a reference is returned; a loop over it after a failure simply does
            // not run.
            static const juce::Array<juce::var> none;
            const auto& value = get (name);
            if (! value.isArray() || value.getArray()->size() > maxListed)
                return (ok = false), none;
            return *value.getArray();
        }
    };

    // Strict inverse of stampText: "8 12 40 5 6" passes, while a doubled space, a sixth number or
    // a trailing space fails. On failure the stamp may be partly filled, so the caller must drop
    // it.
    bool readStamp (const std::string& s, FileStamp& stamp)
    {
        const char* at = s.data();
        const char* end = s.data() + s.size();
        auto next = [&] (auto& value, bool last)
        {
            // from_chars skips no leading blanks and reports a number too large for the field's
            // type as an error.
            const auto [after, error] = std::from_chars (at, end, value);
            if (error != std::errc() || after == at)
                return false;
            at = after;
            if (last)
                return at == end;
            if (at == end || *at != ' ')
                return false;
            ++at;
            return true;
        };
        // Each call moves the read position on, so the order matters; && runs them left to right
        // and stops at the first failure.
        return next (stamp.device, false) && next (stamp.inode, false) && next (stamp.size, false)
               && next (stamp.modified, false) && next (stamp.changed, true);
    }
}

namespace BundleFacts
{
    std::string encode (const Request& request)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("kind", request.kind == Kind::lv2 ? "lv2" : "vst3");
        object->setProperty ("bundle", text (request.bundle));
        object->setProperty ("root", text (request.binaryRoot));
        object->setProperty ("system", text (request.systemRoot));
        return PageJson::toJson (juce::var (object)).toStdString();
    }

    std::optional<Request> decodeRequest (const std::string& line)
    {
        const auto parsed = GuardedJson::parse (juce::String::fromUTF8 (line.data(), (int) line.size()));
        const auto* object = parsed.getDynamicObject();
        if (object == nullptr)
            return std::nullopt;

        Fields fields { *object };
        Request request;
        const auto kind = fields.string ("kind");
        // Any unknown kind becomes lv2 for the moment; the test below compares the text itself and
        // refuses it.
        request.kind = kind == "vst3" ? Kind::vst3 : Kind::lv2;
        request.bundle = fields.string ("bundle");
        request.binaryRoot = fields.string ("root");
        request.systemRoot = fields.string ("system");
        // The system root may be empty, but the bundle and binary root may not, and each path
        // given must start with a slash. The empty() tests come first so that [0] is never read
        // from an empty string.
        if (! fields.ok || (! request.systemRoot.empty() && request.systemRoot[0] != '/') || (kind != "lv2" && kind != "vst3") || request.bundle.empty() || request.bundle[0] != '/'
            || request.binaryRoot.empty() || request.binaryRoot[0] != '/')
            return std::nullopt;
        return request;
    }

    std::string encode (int index, const Report& report)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("at", index);

        juce::Array<juce::var> files;
        // paths and stamps run in parallel: there must be a stamp for each path.
        for (size_t i = 0; i < report.paths.size(); ++i)
            files.add (juce::Array<juce::var> { text (report.paths[i]), text (stampText (report.stamps[i])) });
        object->setProperty ("files", files);

        // Sent as the enumerator's number, so reordering Manifest or Binary changes the format.
        object->setProperty ("manifest", (int) report.manifest);
        object->setProperty ("plugins", report.plugins);
        object->setProperty ("binariesNamed", report.binariesNamed);
        object->setProperty ("incomplete", report.incomplete);
        object->setProperty ("revision", text (report.revision));
        object->setProperty ("minorMicro", text (report.minorMicro));

        juce::Array<juce::var> described;
        for (const auto& plugin : report.described)
            described.add (juce::Array<juce::var> { text (plugin.uri), plugin.minor, plugin.micro });
        object->setProperty ("described", described);

        object->setProperty ("binaryChecked", report.binaryChecked);
        object->setProperty ("binary", (int) report.binary);
        object->setProperty ("missingLibrary", text (report.missingLibrary));
        object->setProperty ("missingSymbol", text (report.missingSymbol));
        object->setProperty ("binaryFile", report.binaryFile);
        object->setProperty ("architectureFolder", report.architectureFolder);
        // Tells a plist with an empty version from no plist version at all, since plistVersion is
        // written as an empty string in both cases.
        object->setProperty ("plistSays", report.plistVersion.has_value());
        object->setProperty ("plistVersion", text (report.plistVersion.value_or (std::string())));
        object->setProperty ("moduleInfoVersion", text (report.moduleInfoVersion));
        return PageJson::toJson (juce::var (object)).toStdString();
    }

    std::optional<std::pair<int, Report>> decodeReport (const std::string& line)
    {
        // Checked before parsing, so an oversized line costs no parse.
        if (line.size() > maxLineBytes)
            return std::nullopt;

        const auto parsed = GuardedJson::parse (juce::String::fromUTF8 (line.data(), (int) line.size()));
        const auto* object = parsed.getDynamicObject();
        if (object == nullptr)
            return std::nullopt;

        Fields fields { *object };
        Report report;
        const int index = fields.number ("at", 0, std::numeric_limits<int>::max());

        for (const auto& file : fields.list ("files"))
        {
            const auto* pair = file.getArray();
            FileStamp stamp;
            if (pair == nullptr || pair->size() != 2)
                return std::nullopt;
            auto path = fields.string ((*pair)[0]);
            // A value that is not text comes back from fields.string as an empty string, which
            // fails here either way: as an empty path, or as a stamp without digits.
            if (path.empty() || path[0] != '/' || ! readStamp (fields.string ((*pair)[1]), stamp))
                return std::nullopt;
            report.paths.push_back (std::move (path));
            report.stamps.push_back (stamp);
        }

        report.manifest = (Manifest) fields.number ("manifest", 0, (int) Manifest::read);
        report.plugins = fields.number ("plugins", 0, maxListed);
        report.binariesNamed = fields.number ("binariesNamed", 0, maxListed);
        report.incomplete = fields.number ("incomplete", 0, maxListed);
        report.revision = fields.string ("revision");
        report.minorMicro = fields.string ("minorMicro");

        for (const auto& entry : fields.list ("described"))
        {
            const auto* triple = entry.getArray();
            if (triple == nullptr || triple->size() != 3 || ! (*triple)[1].isInt() || ! (*triple)[2].isInt()
                || (int) (*triple)[1] < 0 || (int) (*triple)[2] < 0)
                return std::nullopt;
            // A bad uri is added as an empty string, but it has cleared fields.ok, so the whole
            // report is dropped at the end.
            report.described.push_back ({ fields.string ((*triple)[0]), (int) (*triple)[1], (int) (*triple)[2] });
        }

        report.binaryChecked = fields.flag ("binaryChecked");
        report.binary = (Binary) fields.number ("binary", 0, (int) Binary::library);
        report.missingLibrary = fields.string ("missingLibrary");
        report.missingSymbol = fields.string ("missingSymbol");
        report.binaryFile = fields.flag ("binaryFile");
        report.architectureFolder = fields.flag ("architectureFolder");
        const bool plistSays = fields.flag ("plistSays");
        // Read even when plistSays is false: the key must be there, as encode always writes it.
        const auto plistVersion = fields.string ("plistVersion");
        if (plistSays)
            report.plistVersion = plistVersion;
        report.moduleInfoVersion = fields.string ("moduleInfoVersion");

        if (! fields.ok)
            return std::nullopt;
        return std::make_pair (index, std::move (report));
    }

    juce::String vst3ArchitectureFolder()
    {
        // The VST3 module layout names the folder by the machine, as uname reports it.
        struct utsname names {};
        juce::String name (uname (&names) == 0 ? names.machine : "");
        // The 32-bit x86 names share one folder: "i686" becomes "i386" and gives "i386-linux",
        // while "x86_64" does not match and gives "x86_64-linux". If uname fails, the result is
        // just "-linux".
        if (name.matchesWildcard ("i?86", true))
            name = "i386";
        return name + "-linux";
    }
}
