#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace svc {

// Writes a ZIP archive of stored (uncompressed) entries in memory. Enough for the small sample
// bundles the storage service hands out; any ZIP reader unpacks it.
class ZipWriter {
public:
    void addDirectory(std::string path);                      // "Name.vst3/Contents/"
    void addFile(const std::string& path, const std::string& data, bool executable = false);
    std::string finish();                                     // the whole archive

private:
    struct Entry {
        std::string name;
        uint32_t crc = 0;
        uint32_t size = 0;
        uint32_t offset = 0;
        uint32_t mode = 0;
    };
    void addEntry(const std::string& name, const std::string& data, uint32_t mode);

    std::string out;
    std::vector<Entry> entries;
};

}  // namespace svc
