/*
 * Turns unpack results and entry lists into lines of JSON and back. Both forms are a head object
 * that states the number of entries, followed by one array per entry, and they share lineOf for
 * writing and entriesFrom for reading. The decoders are strict: a wrong type, range, field count
 * or line count rejects the whole answer, so a caller never sees part of one.
 */
#include "platform/inspect/UnpackFacts.h"
#include "platform/PageJson.h"
#include "platform/GuardedJson.h"

namespace
{
    using namespace UnpackFacts;

    // Far above what a plug-in archive or an update holds; the unpack's own limit on entries is
    // lower.
    constexpr int maxEntries = 200000;
    constexpr int maxTextBytes = 8192;

    juce::var text (const std::string& s)  { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

    // The order of the fields is the format: entryFrom reads them by position, so a change here
    // needs the same change there.
    std::string lineOf (const Entry& e)
    {
        return PageJson::toJson (juce::Array<juce::var> { text (e.path), text (e.linkTarget), (int) e.type, e.size, e.hardLink,
                                                              (int) e.permissions, e.dataAt, text (e.format) }).toStdString() + "\n";
    }

    juce::var parsed (const std::string& line)
    {
        return GuardedJson::parse (juce::String::fromUTF8 (line.data(), (int) line.size()));
    }

    // The limit counts UTF-8 bytes, not characters; a text of exactly maxTextBytes still passes.
    bool string (const juce::var& value, std::string& into)
    {
        if (! value.isString() || value.toString().getNumBytesAsUTF8() > (size_t) maxTextBytes)
            return false;
        into = value.toString().toStdString();
        return true;
    }

    // Takes integers only, so 1.0, true and "1" are refused, as is the void value of an absent
    // property. The number is stored before the range check, so `into` means something only when
    // this returns true.
    bool whole (const juce::var& value, juce::int64 lowest, juce::int64 highest, juce::int64& into)
    {
        if (! value.isInt() && ! value.isInt64())
            return false;
        into = (juce::int64) value;
        return into >= lowest && into <= highest;
    }

    // May leave `e` partly filled when it fails; the decoders then drop the entire list.
    bool entryFrom (const juce::var& item, Entry& e)
    {
        const auto* fields = item.getArray();
        juce::int64 type = 0, permissions = 0;
        if (fields == nullptr || fields->size() != 8 || ! (*fields)[4].isBool()
            || ! string ((*fields)[0], e.path) || ! string ((*fields)[1], e.linkTarget)
            || ! whole ((*fields)[2], 0, 0170000, type) || ! whole ((*fields)[3], 0, std::numeric_limits<juce::int64>::max(), e.size)
            || ! whole ((*fields)[5], 0, 0777, permissions)
            || ! whole ((*fields)[6], 0, std::numeric_limits<juce::int64>::max(), e.dataAt) || ! string ((*fields)[7], e.format))
            return false;
        e.type = (unsigned int) type;
        e.permissions = (unsigned int) permissions;
        e.hardLink = (bool) (*fields)[4];
        return true;
    }

    // The entry lines after the first, exactly `count` of them.
    bool entriesFrom (const std::vector<std::string>& lines, juce::int64 count, std::vector<Entry>& entries)
    {
        // Checked before the resize, so a head cannot claim more memory than the lines received
        // account for. A count of 3 needs exactly 4 lines, the head included.
        if (count < 0 || count > maxEntries || (juce::int64) lines.size() != count + 1)
            return false;
        entries.resize ((size_t) count);
        for (size_t i = 0; i < entries.size(); ++i)
            if (! entryFrom (parsed (lines[i + 1]), entries[i]))
                return false;
        return true;
    }
}

namespace UnpackFacts
{
    // Permissions take no part: two entries that differ only there compare equal.
    bool Entry::operator== (const Entry& other) const
    {
        return path == other.path && linkTarget == other.linkTarget && type == other.type && size == other.size
               && hardLink == other.hardLink && dataAt == other.dataAt && format == other.format;
    }

    std::string encode (const Result& result)
    {
        // Reference-counted: the juce::var made from it below takes ownership and frees it.
        auto* object = new juce::DynamicObject();
        object->setProperty ("outcome", (int) result.outcome);
        object->setProperty ("writeError", result.writeError);
        object->setProperty ("entries", (int) result.entries.size());
        auto out = PageJson::toJson (juce::var (object)).toStdString() + "\n";
        for (const auto& e : result.entries)
            out += lineOf (e);
        return out;
    }

    std::optional<Result> decodeResult (const std::vector<std::string>& lines)
    {
        if (lines.empty())
            return std::nullopt;
        const auto head = parsed (lines[0]);
        // Points into `head`, which must stay alive as long as the object is used.
        auto* object = head.getDynamicObject();
        // With exactly three properties, and each of the three names looked up below, there is no
        // room for an unknown one.
        if (object == nullptr || object->getProperties().size() != 3)
            return std::nullopt;

        Result result;
        juce::int64 outcome = 0, error = 0, count = 0;
        // The upper bound for the outcome rests on the enum's numbering: an enumerator placed
        // after unreadable would be refused here.
        if (! whole (object->getProperty ("outcome"), 0, (int) Outcome::unreadable, outcome)
            || ! whole (object->getProperty ("writeError"), 0, 4095, error)
            || ! whole (object->getProperty ("entries"), 0, maxEntries, count)
            || ! entriesFrom (lines, count, result.entries))
            return std::nullopt;
        result.outcome = (Outcome) outcome;
        result.writeError = (int) error;
        return result;
    }

    // Two entries give the head {"entries": 2} and then two lines. The single property sets this
    // form apart from an encoded Result, whose head has three, so neither decoder accepts the
    // other's lines.
    std::string encode (const std::vector<Entry>& entries)
    {
        auto out = "{\"entries\": " + std::to_string (entries.size()) + "}\n";
        for (const auto& e : entries)
            out += lineOf (e);
        return out;
    }

    std::optional<std::vector<Entry>> decodeEntries (const std::vector<std::string>& lines)
    {
        std::vector<Entry> entries;
        juce::int64 count = 0;
        // No lines at all become a void value, which has no object and so fails the test below
        // like any malformed head.
        const auto head = lines.empty() ? juce::var() : parsed (lines[0]);
        auto* object = head.getDynamicObject();
        if (object == nullptr || object->getProperties().size() != 1
            || ! whole (object->getProperty ("entries"), 0, maxEntries, count) || ! entriesFrom (lines, count, entries))
            return std::nullopt;
        return entries;
    }
}
