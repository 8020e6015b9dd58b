/*
 * Turns a map of host views into one length-prefixed text file and back. Encoding writes a header
 * line, a count, the views and a closing checksum line. Decoding checks header and checksum before
 * a cursor-like Reader walks the bytes between them, consuming fields in exactly the order the
 * encoder wrote them, so a layout change has to be made on both sides. The result is all or
 * nothing: one refused field empties the whole map. Loading and saving wrap this pair around
 * private file access.
 */
#include "library/HostViewStore.h"
#include "platform/BoundedRead.h"
#include "platform/inspect/BundleFacts.h"
#include "platform/HubPaths.h"
#include "platform/HubVersion.h"
#include "platform/PrivateFiles.h"

#include <charconv>
#include <sodium.h>

namespace
{
    // A view drawn by another build may follow other rules, so the build is part of the header;
    // the format number changes with the layout below.
    std::string header()
    {
        return std::string ("pelko-host-views 2 ") + HubVersion::current() + " "
               + BundleFacts::vst3ArchitectureFolder().toStdString() + "\n";
    }

    constexpr size_t maxFileBytes = 16 * 1024 * 1024;
    // A view without files would never be drawn again.
    constexpr juce::uint64 maxViews = 200000, maxPathsPerView = 10000, maxPluginsPerView = 10000;
    // The sum is written as hex, so 32 bytes become 64 characters in the file.
    constexpr size_t sumBytes = 32;
    const std::string sumTag = "sum ";

    // The file's own check: a flipped bit anywhere, which renaming into place cannot cause but a
    // disk or another program can, reads as damage rather than as a wrong view.
    std::string sumOf (const char* data, size_t size)
    {
        static const bool sodiumReady = sodium_init() >= 0;   // idempotent, thread-safe; picks the fast code
        juce::ignoreUnused (sodiumReady);
        unsigned char sum[sumBytes];
        // No key is passed, so equal bytes give an equal sum in every run, which decode relies on
        // when it computes the sum again.
        crypto_generichash (sum, sizeof sum, reinterpret_cast<const unsigned char*> (data), size, nullptr, 0);
        // Two hex digits per byte, and one more place for the terminating zero that sodium_bin2hex
        // writes.
        char hex[sumBytes * 2 + 1];
        sodium_bin2hex (hex, sizeof hex, sum, sizeof sum);
        return hex;
    }

    // The length goes first, in bytes and not characters, so the text may itself hold spaces,
    // colons or line breaks without any escaping: "a b" becomes "3:a b".
    void putText (std::string& out, const std::string& text)
    {
        out += std::to_string (text.size());
        out += ':';
        out += text;
    }

    // Brings its own leading space, unlike putText, whose callers add the separator themselves.
    void putNumber (std::string& out, long long value)
    {
        out += ' ';
        out += std::to_string (value);
    }

    // Reads what encode wrote, refusing anything else: every number in range, every text
    // within the bytes and clean UTF-8.
    struct Reader
    {
        // The bytes still unread are [at, end). Each successful read moves `at` forward; after a
        // failure the position is of no further use, as decode gives up.
        const char* at;
        const char* end;

        bool literal (char c)
        {
            if (at == end || *at != c)
                return false;
            ++at;
            return true;
        }

        template <typename Number>
        bool number (Number& value)
        {
            // from_chars takes no leading space or plus sign and reports a number too large for
            // its type as an error, so overflow is refused and not wrapped.
            const auto [next, error] = std::from_chars (at, end, value);
            if (error != std::errc() || next == at)
                return false;
            at = next;
            return true;
        }

        bool text (std::string& value)
        {
            size_t size = 0;
            // The order matters: the size is compared with what is left only after the colon is
            // consumed, and the UTF-8 check runs only once the size is known to fit.
            if (! number (size) || ! literal (':') || size > (size_t) (end - at)
                || ! BoundedRead::isCleanUtf8 (at, size))
                return false;
            value.assign (at, size);
            at += size;
            return true;
        }

        // A file's path, written whole or, inside the bundle, by its name there; built in place
        // rather than joined afterwards, as there are a few per view.
        bool path (const std::string& key, std::string& value)
        {
            size_t size = 0;
            if (! number (size) || ! literal (':') || size == 0 || size > (size_t) (end - at)
                || ! BoundedRead::isCleanUtf8 (at, size))
                return false;

            // A leading slash tells the two forms apart. Reading *at is within bounds because a
            // size of zero was refused above.
            if (*at == '/')
            {
                value.assign (at, size);
            }
            else
            {
                value.reserve (key.size() + 1 + size);
                value.assign (key);
                value += '/';
                value.append (at, size);
            }

            at += size;
            return true;
        }

        bool stamp (FileStamp& s)
        {
            return literal (' ') && number (s.device) && literal (' ') && number (s.inode)
                   && literal (' ') && number (s.size) && literal (' ') && number (s.modified)
                   && literal (' ') && number (s.changed);
        }

        bool plugin (BundleFacts::Plugin& p)
        {
            return literal (' ') && text (p.uri) && literal (' ') && number (p.minor) && p.minor >= 0
                   && literal (' ') && number (p.micro) && p.micro >= 0;
        }

        bool view (std::string& key, RememberedView& remembered)
        {
            std::string reason, version;
            int visible = 0;
            juce::uint64 paths = 0, plugins = 0;

            // Both counts are checked against their limits here, before the resizes below, so a
            // wrong count cannot ask for a huge allocation.
            if (! text (key) || ! literal (' ') || ! number (visible) || (visible != 0 && visible != 1)
                || ! literal (' ') || ! text (reason) || ! literal (' ') || ! text (version)
                || ! literal (' ') || ! number (paths) || paths == 0 || paths > maxPathsPerView
                || ! literal (' ') || ! number (plugins) || plugins > maxPluginsPerView)
                return false;

            remembered.view = { visible == 1, juce::String::fromUTF8 (reason.data(), (int) reason.size()),
                                juce::String::fromUTF8 (version.data(), (int) version.size()), {}, true };
            remembered.view.plugins.resize ((size_t) plugins);
            for (auto& p : remembered.view.plugins)
                if (! plugin (p))
                    return false;
            if (! literal ('\n'))
                return false;
            // Both lists get the same length, which keeps the rule of one stamp per path.
            remembered.paths.resize ((size_t) paths);
            remembered.stamp.resize ((size_t) paths);

            for (size_t i = 0; i < paths; ++i)
            {
                if (! path (key, remembered.paths[i]) || ! stamp (remembered.stamp[i]) || ! literal ('\n'))
                    return false;
            }

            return true;
        }
    };
}

namespace HostViewStore
{
    std::string encode (const RememberedViews& views)
    {
        std::string out = header();
        out += std::to_string (views.size());
        out += '\n';

        for (const auto& [key, remembered] : views)
        {
            putText (out, key);
            putNumber (out, remembered.view.visible ? 1 : 0);
            out += ' ';
            putText (out, remembered.view.reason.toStdString());
            out += ' ';
            putText (out, remembered.view.version.toStdString());
            putNumber (out, (long long) remembered.paths.size());
            putNumber (out, (long long) remembered.view.plugins.size());
            for (const auto& plugin : remembered.view.plugins)
            {
                out += ' ';
                putText (out, plugin.uri);
                putNumber (out, plugin.minor);
                putNumber (out, plugin.micro);
            }
            out += '\n';

            for (size_t i = 0; i < remembered.paths.size(); ++i)
            {
                // Indexed by the path's position, so a view passed in must have at least as many
                // stamps as paths.
                const auto& s = remembered.stamp[i];
                // With the key "/p/A.lv2", the path "/p/A.lv2/manifest.ttl" is written as
                // "12:manifest.ttl". "/p/A.lv2x/a" stays whole, because the character after the
                // key is not a slash.
                const auto& path = remembered.paths[i];

                // A file inside the bundle by its name there: half the bytes to read back.
                if (path.size() > key.size() + 1 && path.compare (0, key.size(), key) == 0 && path[key.size()] == '/')
                    putText (out, path.substr (key.size() + 1));
                else
                    putText (out, path);
                // Device and inode are printed in their own types, without the conversion to long
                // long that putNumber makes.
                out += ' ' + std::to_string (s.device) + ' ' + std::to_string (s.inode);
                putNumber (out, s.size);
                putNumber (out, s.modified);
                putNumber (out, s.changed);
                out += '\n';
            }
        }

        // The sum is computed before anything is appended, so it covers every byte from the header
        // up to, but not including, its own tag.
        out += sumTag + sumOf (out.data(), out.size()) + "\n";
        return out;
    }

    bool decode (const std::string& bytes, RememberedViews& views)
    {
        views.clear();
        const auto head = header();
        // The tag, the hex digits and the line break: 4 + 64 + 1 = 69 bytes.
        const size_t trailer = sumTag.size() + sumBytes * 2 + 1;

        // The length test comes first because the subtraction below is unsigned and would wrap on
        // a shorter input.
        if (bytes.size() < head.size() + trailer || bytes.compare (0, head.size(), head) != 0)
            return false;

        const size_t body = bytes.size() - trailer;
        if (bytes.compare (body, trailer, sumTag + sumOf (bytes.data(), body) + "\n") != 0)
            return false;

        // The reader stops at the checksum line, so no field can run into it. It points into
        // `bytes` without copying them.
        Reader reader { bytes.data() + head.size(), bytes.data() + body };
        juce::uint64 count = 0;
        if (! reader.number (count) || count > maxViews || ! reader.literal ('\n'))
            return false;

        views.reserve ((size_t) count);
        for (juce::uint64 i = 0; i < count; ++i)
        {
            std::string key;
            RememberedView remembered;
            // Keys must be absolute paths; an empty or relative one condemns the whole file, not
            // just its own view.
            if (! reader.view (key, remembered) || key.empty() || key[0] != '/')
            {
                views.clear();
                return false;
            }
            // A repeated key is not inserted again, which leaves the map smaller than the count.
            views.try_emplace (std::move (key), std::move (remembered));
        }

        // Refuses bytes left over after the last view, and duplicates: a count of 3 with two equal
        // keys gives a map of 2.
        if (reader.at != reader.end || views.size() != count)
        {
            views.clear();
            return false;
        }

        return true;
    }

    RememberedViews load (const juce::File& file)
    {
        RememberedViews views;
        // The result can be ignored, as a failed decode leaves `views` empty, the same answer as
        // for a missing file.
        if (const auto bytes = PrivateFiles::readOwn (file, maxFileBytes))
            decode (*bytes, views);
        return views;
    }

    bool save (const juce::File& file, const RememberedViews& views)
    {
        // The folder has to exist before the file is written; if it cannot be made, nothing is
        // encoded.
        return PrivateFiles::makePrivateFolder (file.getParentDirectory())
               && PrivateFiles::replaceWithBytes (file, encode (views));
    }

    juce::File defaultFile()
    {
        return HubPaths::dataFolder().getChildFile ("host-views");
    }
}
