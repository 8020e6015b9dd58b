/*
 * Builds a ZIP archive in one growing string. Adding an entry appends its header, name and data at
 * once and remembers the checksum, size, offset and mode; finish() then writes the central
 * directory from those records and hands the string over. Offsets are positions in that string, so
 * nothing may be put in front of it. Entries are added first and finish() is called once, last.
 */
#include "ZipWriter.h"

#include <zlib.h>

namespace svc {
namespace {

// ZIP fields are little-endian: 0x1234 is written as 34 12. Bits above the sixteenth are dropped.
void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// 2024-01-01 12:00:00 in MS-DOS form; a fixed stamp keeps archives byte-for-byte repeatable.
constexpr uint32_t dosTime = (12u << 11);
// Years count from 1980 in the top bits, then month and day: 44 << 9 | 1 << 5 | 1 is 0x5821.
constexpr uint32_t dosDate = ((2024u - 1980u) << 9) | (1u << 5) | 1u;
// The 3 in the high byte marks the entry as made on Unix, so readers take the permissions from the
// external attributes.
constexpr uint32_t unixMadeBy = (3u << 8) | 20u;

}  // namespace

// The trailing slash is what marks a directory in a ZIP: "a/b" is stored as "a/b/".
void ZipWriter::addDirectory(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    addEntry(path, {}, 040755);
}

void ZipWriter::addFile(const std::string& path, const std::string& data, bool executable) {
    addEntry(path, data, executable ? 0100755 : 0100644);
}

void ZipWriter::addEntry(const std::string& name, const std::string& data, uint32_t mode) {
    Entry e;
    e.name = name;
    e.size = static_cast<uint32_t>(data.size());
    e.crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                                        static_cast<uInt>(data.size())));
    // Must be taken before the header is appended, as the directory points at the header's first
    // byte.
    e.offset = static_cast<uint32_t>(out.size());
    e.mode = mode;

    put32(out, 0x04034b50);
    put16(out, 20);          // version needed
    put16(out, 0x0800);      // names are UTF-8
    put16(out, 0);           // stored
    put16(out, dosTime);
    put16(out, dosDate);
    put32(out, e.crc);
    // Written twice because the compressed and uncompressed sizes are equal for stored data.
    put32(out, e.size);
    put32(out, e.size);
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;
    entries.push_back(e);
}

std::string ZipWriter::finish() {
    const auto directoryStart = static_cast<uint32_t>(out.size());
    for (const auto& e : entries) {
        put32(out, 0x02014b50);
        put16(out, unixMadeBy);
        put16(out, 20);
        put16(out, 0x0800);
        put16(out, 0);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, e.crc);
        put32(out, e.size);
        put32(out, e.size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);       // extra
        put16(out, 0);       // comment
        put16(out, 0);       // disk
        put16(out, 0);       // internal attributes
        // The Unix mode goes in the upper half and the DOS directory flag in the lower: mode
        // 040755 gives 0x41ED0010, and a plain 0100644 file gives 0x81A40000.
        put32(out, e.mode << 16 | ((e.mode & 040000) ? 0x10u : 0u));
        put32(out, e.offset);
        out += e.name;
    }
    // Measured before the end record is appended, so it covers the directory alone.
    const auto directorySize = static_cast<uint32_t>(out.size()) - directoryStart;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, directorySize);
    put32(out, directoryStart);
    put16(out, 0);
    entries.clear();
    return std::move(out);
}

}  // namespace svc
