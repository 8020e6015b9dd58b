#pragma once
#include "Store.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace svc {

// The plug-in archives the storage service serves, built from the catalogue into one folder.
// Each archive is named after the product and version, so a new release gets a new object.
class Archives {
public:
    explicit Archives(std::filesystem::path folder);

    // Builds (or rebuilds) the archive of the product's current version; returns its object name.
    std::string build(const Product& product);
    // The file of an object name such as "aurora-1.4.2.zip", or empty when there is none.
    std::filesystem::path file(const std::string& objectName);

    static std::string objectName(const Product& product);
    static std::string infoPlist(const Product& product, const std::string& format);

private:
    std::filesystem::path folder;
    std::mutex lock;
    std::map<std::string, std::filesystem::path> objects;
};

}  // namespace svc
