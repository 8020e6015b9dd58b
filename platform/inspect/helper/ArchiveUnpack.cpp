#include "platform/inspect/helper/ArchiveUnpack.h"
#include "platform/ArchivePipe.h"
#include "platform/BoundedRead.h"
#include "platform/ReaderGuards.h"
#include "platform/ThreadFolder.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <locale.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
    constexpr size_t streamBlockBytes = 256 * 1024;
    constexpr size_t fileBlockBytes = 256 * 1024;

    // bsdtar's checks, which the archive writer keeps for every name it is given.
    constexpr int diskOptions = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                              | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

    // Starts the disk writing of each file as the unpack writes it, as dpkg does, and every
    // 32 MiB waits for the disk to keep what it has (fdatasync, which also empties the drive's
    // write cache). Placement flushes the file system before a bundle goes live; that flush then
    // finds nearly everything already kept instead of all of it waiting behind the download's
    // last byte (on this project's test VM: 17 ms instead of 150 ms for 315 MB written at
    // 100 MB/s, each wait here about 20 ms). Only a hint: a file that cannot be opened is simply
    // left to the flush.
    class EarlyWriteback
    {
    public:
        ~EarlyWriteback() { close(); }

        // `path` is relative to the unpacking thread's folder, where the writer just made it.
        void begin (const std::string& path)
        {
            close();
            fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            started = 0;
        }

        void writtenUpTo (juce::int64 end)
        {
            if (fd >= 0 && end - started >= step)
                kick (end);
        }

        void finish (juce::int64 end)
        {
            if (fd >= 0 && end > started)
                kick (end);
            close();
        }

    private:
        static constexpr juce::int64 step = 8 * 1024 * 1024;
        static constexpr juce::int64 keepStep = 32 * 1024 * 1024;

        void kick (juce::int64 end)
        {
            ::sync_file_range (fd, started, end - started, SYNC_FILE_RANGE_WRITE);
            sinceKept += end - started;
            started = end;

            if (sinceKept >= keepStep)
            {
                ::fdatasync (fd);
                sinceKept = 0;
            }
        }

        void close()
        {
            if (fd >= 0)
                ::close (fd);
            fd = -1;
        }

        int fd = -1;
        juce::int64 started = 0;
        juce::int64 sinceKept = 0;   // across files: what was started since the last wait
    };

    using ArchiveUnpack::Entry;
    using ArchiveUnpack::Limits;
    using ArchiveUnpack::Outcome;
    using ArchiveUnpack::Result;

    bool isGzip (const void* bytes, size_t size)
    {
        const auto* first = static_cast<const unsigned char*> (bytes);
        return size >= 2 && first[0] == 0x1f && first[1] == 0x8b;
    }

    struct Reader
    {
        archive* handle = archive_read_new();

        // What a plug-in download is (a zip, or a tar, gzipped or not) and what an update of
        // the app is (a gzipped tar), the gzip layer named from the archive's first bytes rather
        // than found by libarchive's bidding: libarchive 3.6.2 stacks one gzip layer on another
        // for as long as the bytes look like gzip, and never returns from archive_read_open on
        // its own test_read_filter_gzip_recursive.gz (293 bytes of nested layers) while its
        // memory grows by gigabytes. 3.8.0 bounds the gzip header that loops; exactly one layer
        // stays the rule after it, as no archive of ours nests them.
        explicit Reader (bool gzipped)
        {
            archive_read_support_format_tar (handle);
            if (gzipped)
                archive_read_append_filter (handle, ARCHIVE_FILTER_GZIP);
            else
                archive_read_support_format_zip (handle);
        }
        ~Reader() { archive_read_free (handle); }
    };

    // libarchive converts a zip's UTF-8 names (and a pax header's) to the locale's character
    // set, and the process keeps the "C" locale (neither the app nor JUCE sets one): every name
    // beyond ASCII then fails to convert, and its entry comes without a name. Readers run with a
    // UTF-8 character type on their own thread only; the process's locale, which formatting
    // elsewhere reads, stays as it is.
    class Utf8Names
    {
    public:
        Utf8Names() : previous (::uselocale (utf8())) {}
        ~Utf8Names() { ::uselocale (previous); }

    private:
        static locale_t utf8()
        {
            static const locale_t made = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
            return made;
        }

        locale_t previous;
    };

    struct DiskWriter
    {
        archive* handle = archive_write_disk_new();
        DiskWriter() { archive_write_disk_set_options (handle, ReaderGuards::on() ? diskOptions : 0); }
        ~DiskWriter() { archive_write_free (handle); }
    };

    // The name as bsdtar would write it: without a leading "/"; empty when nothing is left. Sets
    // badName for a name that climbs with ".." or is not clean UTF-8: the folder walks and
    // juce::File that look at the bundle later must never see such bytes. Both are refused, and
    // so is a step of three or more dots: JUCE's folder walks pass over any name made of dots
    // only (JUCE 7.0.5, DirectoryIterator::next), so such a file could be neither checked nor
    // deleted by them.
    std::string plainName (const char* name, bool& badName)
    {
        std::string path = name == nullptr ? "" : name;
        if (! ReaderGuards::on())
            return path;
        if (! BoundedRead::isCleanUtf8 (path.data(), path.size()))
            badName = true;
        const auto first = path.find_first_not_of ('/');
        path = first == std::string::npos ? std::string() : path.substr (first);

        size_t start = 0;
        while (start <= path.size())
        {
            const auto end = std::min (path.find ('/', start), path.size());
            const auto step = path.substr (start, end - start);
            if (step.size() >= 2 && step.find_first_not_of ('.') == std::string::npos)
                badName = true;
            start = end + 1;
        }
        return path;
    }

    std::string formatName (archive* reader)
    {
        const auto* name = archive_format_name (reader);
        return name != nullptr ? name : "";
    }

    // Stored and deflated zip entries only: a plug-in archive needs no other method, and other
    // decoders size their memory from the entry's header (for an LZMA entry naming a 4 GiB
    // dictionary, liblzma allocates it whatever the entry holds). libarchive 3.6.2 tells an
    // entry's method only in the format name it gives the entry, such as "ZIP 2.0 (deflation)".
    bool plainMethod (archive* reader)
    {
        if ((archive_format (reader) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP)
            return true;
        const auto name = formatName (reader);
        const auto endsWith = [&name] (const std::string& end)
        {
            return name.size() >= end.size() && name.compare (name.size() - end.size(), end.size(), end) == 0;
        };
        return endsWith ("(uncompressed)") || endsWith ("(deflation)");
    }

    bool allowedKind (archive_entry* entry)
    {
        if (archive_entry_hardlink (entry) != nullptr)
            return true;
        const auto type = archive_entry_filetype (entry);
        return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
    }

    // What the entry `reader` has just read is, with its names as they will be written. False
    // when a name may not be written at all (it climbs, or is not clean UTF-8), or could not be
    // read: such an entry is refused, never passed over.
    bool describe (archive* reader, archive_entry* entry, Entry& seen)
    {
        const auto* name = archive_entry_pathname (entry);
        if (name == nullptr)
            return false;

        bool badName = false;
        seen.path = plainName (name, badName);
        if (const auto* hardLink = archive_entry_hardlink (entry))
        {
            seen.hardLink = true;
            seen.linkTarget = plainName (hardLink, badName);
        }
        else if (const auto* symlink = archive_entry_symlink (entry))
        {
            seen.linkTarget = symlink;
            badName = badName || ! BoundedRead::isCleanUtf8 (seen.linkTarget.data(), seen.linkTarget.size());
        }
        else if (archive_entry_filetype (entry) == AE_IFLNK)
        {
            badName = true;
        }
        seen.type = archive_entry_filetype (entry);
        seen.size = archive_entry_size_is_set (entry) ? archive_entry_size (entry) : 0;
        seen.permissions = archive_entry_perm (entry) & 0777;
        seen.dataAt = archive_filter_bytes (reader, 0);
        seen.format = formatName (reader);
        return ! badName;
    }

    // Copies every entry from `reader` to the disk under the thread's working folder.
    Result writeAll (archive* reader, const Limits& limits)
    {
        Result result;
        const DiskWriter writer;
        EarlyWriteback writeback;
        juce::int64 written = 0;

        const auto stopped = [&] (Outcome outcome)
        {
            result.outcome = outcome;
            return result;
        };

        for (;;)
        {
            archive_entry* entry = nullptr;
            const auto read = archive_read_next_header (reader, &entry);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN)
                return stopped (Outcome::unreadable);

            if (! limits.keepGoing())
                return stopped (Outcome::refused);

            // A FIFO, device or socket is never made, not even for a moment, and an entry of
            // another method is never decoded.
            if (! allowedKind (entry) || ! plainMethod (reader))
                return stopped (Outcome::refused);

            Entry seen;
            if (! describe (reader, entry, seen))
                return stopped (Outcome::refused);
            if (seen.path.empty())
                continue;
            if (seen.hardLink)
                archive_entry_set_hardlink (entry, seen.linkTarget.c_str());

            if ((int) result.entries.size() >= limits.maxEntries
                || seen.size < 0 || seen.size > limits.maxBytes - written)
                return stopped (Outcome::refused);

            archive_entry_set_pathname (entry, seen.path.c_str());
            archive_entry_set_perm (entry, seen.permissions);
            archive_entry_acl_clear (entry);
            archive_entry_xattr_clear (entry);

            if (archive_write_header (writer.handle, entry) < ARCHIVE_WARN)
            {
                result.writeError = archive_errno (writer.handle);
                return stopped (Outcome::unreadable);
            }

            // Other kinds leave it closed, and the calls below do nothing.
            if (seen.type == AE_IFREG && ! seen.hardLink)
                writeback.begin (seen.path);

            juce::int64 end = 0;   // how far the file reaches, holes included, as a size counts
            for (;;)
            {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const auto data = archive_read_data_block (reader, &block, &size, &offset);
                if (data == ARCHIVE_EOF)
                    break;
                if (data < ARCHIVE_WARN)
                    return stopped (Outcome::unreadable);
                if (! limits.keepGoing())
                    return stopped (Outcome::refused);
                if (offset < 0 || offset + (juce::int64) size > limits.maxBytes - written)
                    return stopped (Outcome::refused);
                if (archive_write_data_block (writer.handle, block, size, offset) < ARCHIVE_WARN)
                    return stopped (Outcome::unreadable);
                end = juce::jmax (end, (juce::int64) (offset + (la_int64_t) size));
                writeback.writtenUpTo (end);
            }

            if (archive_write_finish_entry (writer.handle) < ARCHIVE_WARN)
                return stopped (Outcome::unreadable);
            writeback.finish (end);

            written += juce::jmax (end, seen.size);
            seen.size = juce::jmax (end, seen.size);
            result.entries.push_back (std::move (seen));
        }

        if (archive_write_close (writer.handle) < ARCHIVE_WARN)
            return stopped (Outcome::unreadable);

        result.outcome = Outcome::unpacked;
        return result;
    }

    // Runs `job` on a thread whose working folder is `into`, and waits for it.
    Result inFolder (const juce::File& into, const std::function<Result()>& job)
    {
        Result result;
        std::thread worker ([&]
        {
            const Utf8Names names;
            if (ThreadFolder::enter (into))
                result = job();
        });
        worker.join();
        return result;
    }

    // Asked before libarchive gets more bytes: between entries libarchive may loop on its own
    // (a zip read from its local headers searches for the next one as far as the bytes go), and
    // a stop must reach it there too. `limits` is null where nothing stops the read.
    bool mayRead (archive* handle, const Limits* limits, bool& stopped)
    {
        if (limits == nullptr || limits->keepGoing())
            return true;
        stopped = true;
        archive_set_error (handle, ECANCELED, "the unpack was stopped");
        return false;
    }

    struct StreamSource
    {
        ArchivePipe& pipe;
        const Limits* limits;
        std::vector<char> block = std::vector<char> (streamBlockBytes);
        size_t ahead = 0;   // read before the archive was opened, to see what it is; handed out first
        bool stopped = false;

        bool gzipped()
        {
            while (ahead < 2)
            {
                const auto count = pipe.read (block.data() + ahead, block.size() - ahead);
                if (count <= 0)
                    break;
                ahead += (size_t) count;
            }
            return isGzip (block.data(), ahead);
        }

        bool open (archive* handle)
        {
            return archive_read_open (handle, this, nullptr, read, nullptr) == ARCHIVE_OK;
        }

        static la_ssize_t read (archive* handle, void* self, const void** buffer)
        {
            auto& source = *static_cast<StreamSource*> (self);
            if (! mayRead (handle, source.limits, source.stopped))
                return -1;
            *buffer = source.block.data();
            if (source.ahead > 0)
                return (la_ssize_t) std::exchange (source.ahead, 0);

            const auto count = source.pipe.read (source.block.data(), source.block.size());
            if (count < 0)
            {
                archive_set_error (handle, ECANCELED, "the download stopped");
                return -1;
            }
            return (la_ssize_t) count;
        }
    };

    struct FileSource
    {
        const Limits* limits;
        int fd;
        std::vector<char> block = std::vector<char> (fileBlockBytes);
        bool stopped = false;

        FileSource (const juce::File& file, const Limits* stopLimits)
            : limits (stopLimits), fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC))
        {
        }

        ~FileSource()
        {
            if (fd >= 0)
                ::close (fd);
        }

        bool gzipped() const
        {
            unsigned char first[2] {};
            return fd >= 0 && ::pread (fd, first, sizeof first, 0) == (ssize_t) sizeof first && isGzip (first, sizeof first);
        }

        // With a seek: a zip is then read from its central directory.
        bool open (archive* handle)
        {
            return fd >= 0
                && archive_read_set_read_callback (handle, read) == ARCHIVE_OK
                && archive_read_set_seek_callback (handle, seek) == ARCHIVE_OK
                && archive_read_set_callback_data (handle, this) == ARCHIVE_OK
                && archive_read_open1 (handle) == ARCHIVE_OK;
        }

        static la_ssize_t read (archive* handle, void* self, const void** buffer)
        {
            auto& source = *static_cast<FileSource*> (self);
            if (! mayRead (handle, source.limits, source.stopped))
                return -1;
            *buffer = source.block.data();
            for (;;)
            {
                const auto count = ::read (source.fd, source.block.data(), source.block.size());
                if (count >= 0 || errno != EINTR)
                {
                    if (count < 0)
                        archive_set_error (handle, errno, "the archive could not be read");
                    return (la_ssize_t) count;
                }
            }
        }

        static la_int64_t seek (archive*, void* self, la_int64_t offset, int whence)
        {
            const auto at = ::lseek (static_cast<FileSource*> (self)->fd, (off_t) offset, whence);
            return at < 0 ? ARCHIVE_FATAL : (la_int64_t) at;
        }
    };

    // Reads the archive `source` holds into the thread's working folder. When libarchive failed
    // because the source was told to stop, the stop decides: refused.
    template <typename Source>
    Result unpackFrom (Source& source, const Limits& limits)
    {
        const Reader reader (source.gzipped());
        auto result = source.open (reader.handle) ? writeAll (reader.handle, limits) : Result {};
        if (source.stopped && result.outcome == Outcome::unreadable)
            result.outcome = Outcome::refused;
        return result;
    }

    // The process's umask, without setting it (umask() can only be read by changing it, which
    // races other threads creating files): the kernel states it since Linux 4.7.
    mode_t processUmask()
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("Umask:", 0) == 0)
                return (mode_t) std::stoul (line.substr (6), nullptr, 8);
        return 022;
    }

    // The entries of the finished file, read with its central directory, without their data.
    bool listFile (const juce::File& archiveFile, std::vector<Entry>& entries)
    {
        const Utf8Names names;
        FileSource source (archiveFile, nullptr);
        const Reader reader (source.gzipped());
        if (! source.open (reader.handle))
            return false;

        for (;;)
        {
            archive_entry* entry = nullptr;
            const auto read = archive_read_next_header (reader.handle, &entry);
            if (read == ARCHIVE_EOF)
                return true;
            if (read < ARCHIVE_WARN || ! allowedKind (entry) || ! plainMethod (reader.handle))
                return false;

            Entry seen;
            if (! describe (reader.handle, entry, seen))
                return false;
            if (! seen.path.empty())
                entries.push_back (std::move (seen));
        }
    }
}

namespace ArchiveUnpack
{
    Result fromStream (ArchivePipe& pipe, const juce::File& into, const Limits& limits)
    {
        return inFolder (into, [&]
        {
            StreamSource source { pipe, &limits };
            return unpackFrom (source, limits);
        });
    }

    Result fromFile (const juce::File& archiveFile, const juce::File& into, const Limits& limits)
    {
        return inFolder (into, [&]
        {
            FileSource source (archiveFile, &limits);
            return unpackFrom (source, limits);
        });
    }

    bool sameAsFile (const juce::File& archiveFile, const std::vector<Entry>& written, const juce::File& into)
    {
        std::vector<Entry> listed;
        if (! listFile (archiveFile, listed) || listed != written)
            return false;

        // What the archive writer would have made of the archive's permissions: the umask
        // applied, no set-id bits (already masked off above).
        const auto mask = ~processUmask();
        for (const auto& entry : listed)
        {
            if (entry.hardLink || (entry.type != AE_IFREG && entry.type != AE_IFDIR))
                continue;
            const auto path = into.getChildFile (juce::String::fromUTF8 (entry.path.c_str())).getFullPathName();
            struct stat info {};
            // Only what the unpack made is touched, never a link's target.
            if (::lstat (path.toRawUTF8(), &info) != 0 || S_ISLNK (info.st_mode))
                return false;
            if (::chmod (path.toRawUTF8(), (mode_t) entry.permissions & mask) != 0)
                return false;
        }
        return true;
    }
}
