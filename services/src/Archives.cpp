#include "Archives.h"

#include "Crypto.h"
#include "ZipWriter.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <sys/utsname.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace svc {
namespace {

// Keeps the letters and digits of the bundle name, in lower case: "Aurora Verb 2" becomes
// "auroraverb2". The cast matters because the character functions are undefined for negative char
// values.
std::string identifierOf(const Product& p) {
    std::string id;
    for (char c : p.bundle)
        if (std::isalnum(static_cast<unsigned char>(c)))
            id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

// This computer's machine name, as VST3 bundles name their binary's folder.
std::string machineName() {
    struct utsname names {};
    return uname(&names) == 0 ? names.machine : "x86_64";
}

// The plug-in binary: the sample shared object built beside this program (a real one for this
// computer, with the entry points hosts look up), followed by a label, so the bytes differ per
// product and version. The loader reads only what the ELF headers point at, so the label costs
// nothing. Nothing ever loads it.
const std::string& samplePlugin() {
    // Read once, on the first call; later calls share the same string. If the read throws, the
    // static stays uninitialised and the next call tries again.
    static const std::string plugin = [] {
        // Resolved from the running executable, so the working directory does not matter.
        const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pelko-sample-plugin.so";
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // The size is tested first, so the comparison sees at least four bytes. The literal is
        // split because E is a hex digit and would otherwise be taken into the \x7f escape.
        if (!in || bytes.str().size() < 64 || bytes.str().compare(0, 4, "\x7f" "ELF") != 0)
            throw std::runtime_error("the sample plug-in binary is missing: " + path.string());
        return bytes.str();
    }();
    return plugin;
}

std::string sampleBinary(const Product& p, const std::string& format) {
    std::string bytes = samplePlugin() + "Pelko Audio " + p.title + " " + p.version + " (" + format + ")\n";
    // The filler depends only on the two lengths, so a rebuild gives the same bytes. For slug
    // "aurora" and version "1.4.2" the offset is 5 * 7 + 6 = 41, and the bytes start 41, 172, 47
    // (303 & 0xff).
    for (int i = 0; i < 2048; ++i)
        bytes.push_back(static_cast<char>((i * 131 + p.version.size() * 7 + p.slug.size()) & 0xff));
    return bytes;
}

// The two file names here must match those addBundle gives the binary and the description, and the
// address must match the subject in lv2Description.
std::string lv2Manifest(const Product& p) {
    const std::string uri = "https://pelko.audio/plugins/" + p.slug;
    return "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
           "<" + uri + ">\n"
           "    a lv2:Plugin ;\n"
           "    lv2:binary <" + identifierOf(p) + ".so> ;\n"
           "    rdfs:seeAlso <" + identifierOf(p) + ".ttl> .\n";
}

std::string lv2Description(const Product& p) {
    return "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n\n"
           "<https://pelko.audio/plugins/" + p.slug + ">\n"
           "    doap:name \"" + p.title + "\" ;\n"
           "    doap:release [ doap:revision \"" + p.version + "\" ] ;\n"
           "    lv2:optionalFeature lv2:hardRTCapable ;\n"
           "    lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
}

std::string moduleInfo(const Product& p) {
    return "{\n  \"Name\": \"" + p.title + "\",\n  \"Version\": \"" + p.version
           + "\",\n  \"Factory Info\": { \"Vendor\": \"Pelko Audio\" }\n}\n";
}

// The top is empty or ends in a slash. A nested "Aurora" in VST3 format on x86_64 puts its binary
// at Aurora/Aurora.vst3/Contents/x86_64-linux/Aurora.so. Any format but "vst3" is laid out as LV2,
// so build filters the names first.
void addBundle(ZipWriter& zip, const std::string& top, const Product& p, const std::string& format) {
    const std::string root = top + p.bundle + "." + format + "/";
    zip.addDirectory(root);
    zip.addDirectory(root + "Contents/");
    zip.addFile(root + "Contents/Info.plist", Archives::infoPlist(p, format));
    if (format == "vst3") {
        const std::string machineFolder = "Contents/" + machineName() + "-linux/";
        zip.addDirectory(root + machineFolder);
        zip.addFile(root + machineFolder + p.bundle + ".so", sampleBinary(p, format), true);
        zip.addDirectory(root + "Contents/Resources/");
        zip.addFile(root + "Contents/Resources/moduleinfo.json", moduleInfo(p));
    } else {
        zip.addFile(root + "manifest.ttl", lv2Manifest(p));
        zip.addFile(root + identifierOf(p) + ".ttl", lv2Description(p));
        zip.addFile(root + identifierOf(p) + ".so", sampleBinary(p, format), true);
    }
}

}  // namespace

Archives::Archives(std::filesystem::path f) : folder(std::move(f)) {
    samplePlugin();   // throws at start, not at the first archive, when it is missing
    std::filesystem::create_directories(folder);
}

std::string Archives::objectName(const Product& p) { return p.slug + "-" + p.version + ".zip"; }

// The format is part of the identifier, so one product's LV2 and VST3 bundles differ, as in
// audio.pelko.aurora.lv2 and audio.pelko.aurora.vst3.
std::string Archives::infoPlist(const Product& p, const std::string& format) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>audio.pelko." + identifierOf(p) + "." + format + "</string>\n"
           "\t<key>CFBundleName</key>\n\t<string>" + p.title + "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" + p.version + "</string>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>" + p.version + "</string>\n"
           "</dict>\n</plist>\n";
}

std::string Archives::build(const Product& p) {
    ZipWriter zip;
    const std::string top = p.nested ? p.bundle + "/" : std::string();
    if (p.nested)
        zip.addDirectory(top);
    // Splits at commas without trimming: "lv2,vst3" gives two bundles, while an unknown or empty
    // entry is skipped. With no known format the archive still holds its README.
    std::stringstream formats(p.formats);
    for (std::string format; std::getline(formats, format, ',');)
        if (format == "lv2" || format == "vst3")
            addBundle(zip, top, p, format);
    zip.addFile(top + "README.txt", p.title + " " + p.version + " by Pelko Audio.\n");
    const std::string data = zip.finish();

    const std::string name = objectName(p);
    const auto partial = folder / (name + ".part");
    {
        // The inner block closes the stream, flushing its buffer, before place reads the file back
        // for the digest.
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!file)
            throw std::runtime_error("cannot write archive " + partial.string());
    }
    place(name, partial);
    return name;
}

bool Archives::replace(const Product& p, const std::filesystem::path& source) {
    std::error_code ec;
    // The error_code form makes a missing source return false instead of throwing, and opening the
    // file tests that it can be read.
    if (!std::filesystem::is_regular_file(source, ec) || !std::ifstream(source, std::ios::binary))
        return false;
    const std::string name = objectName(p);
    const auto partial = folder / (name + ".part");
    // copy_file hands the copy to the kernel, so a file of any size never passes through memory.
    std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing);
    place(name, partial);
    return true;
}

// Digests the finished file before it takes the object's name, and renames it under the lock,
// so hub-download never names the digest of the file being replaced.
void Archives::place(const std::string& name, const std::filesystem::path& partial) {
    // Hashed before the lock is taken, so a large file does not hold up lookups.
    const auto digest = crypto::sha256OfFile(partial);
    if (!digest)
        throw std::runtime_error("cannot read back archive " + partial.string());
    const auto target = folder / name;
    std::lock_guard<std::mutex> g(lock);
    // The partial file lies in the same folder, so this stays a rename within one file system and
    // replaces an older target in one step. If it throws, the record keeps its previous entry.
    std::filesystem::rename(partial, target);
    objects[name] = {target, *digest};
}

// Looks the name up in the record and never joins it to the folder, so a requested name cannot
// lead to another path, and a file left by an earlier run is not found until it is built again.
std::filesystem::path Archives::file(const std::string& objectName) {
    std::lock_guard<std::mutex> g(lock);
    const auto it = objects.find(objectName);
    return it == objects.end() ? std::filesystem::path() : it->second.file;
}

std::string Archives::sha256(const std::string& objectName) {
    std::lock_guard<std::mutex> g(lock);
    const auto it = objects.find(objectName);
    return it == objects.end() ? std::string() : it->second.sha256;
}

}  // namespace svc
