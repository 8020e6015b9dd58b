#pragma once
#include "Store.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace svc {

// The plug-in archives the storage service serves, built from the catalogue into one folder.
// Each archive is named after the product and version, so a new release gets a new object.
// Each object's SHA-256 is taken once, when its file is put in place, since files can be large
// and hub-download names the digest on every call.
// Threads: every method may be called from any of the server's threads.
class Archives {
public:
    explicit Archives(std::filesystem::path folder);

    // Builds (or rebuilds) the archive of the product's current version; returns its object name.
    std::string build(const Product& product);
    // Puts a copy of `source` in place of the product's current archive, so tests can serve any
    // bytes (hostile entries, very large files) through the real storage route. False when the
    // source is no readable file; throws when the copy cannot be written.
    bool replace(const Product& product, const std::filesystem::path& source);
    // The file of an object name such as "aurora-1.4.2.zip", or empty when there is none.
    std::filesystem::path file(const std::string& objectName);
    // Lower-case hex SHA-256 of that file, or empty when there is none.
    std::string sha256(const std::string& objectName);

    static std::string objectName(const Product& product);
    static std::string infoPlist(const Product& product, const std::string& format);

private:
    struct Stored {
        std::filesystem::path file;
        std::string sha256;
    };
    void place(const std::string& objectName, const std::filesystem::path& partial);

    std::filesystem::path folder;
    std::mutex lock;
    std::map<std::string, Stored> objects;
};

}  // namespace svc
