/*
 * Turns the command line into an Options value, or into an error message and no value.
 * parseOptions starts from the struct's defaults and walks argv once, each flag overwriting its
 * field, so a flag given twice keeps the last value. Checks on a single value run as the flag is
 * met, through parsers that refuse trailing text. Rules that involve several flags run after the
 * loop, since flags may come in any order. The first problem found ends parsing.
 */
#include "Options.h"

#include "HubReleases.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace svc {
namespace {

// The whole text must be a number: stol stops at the first character it cannot use, so "80x" gives
// 80 with used = 2 against a size of 3 and is refused. Empty text and values too large for long
// make stol throw, which also ends as false. out is written only on success.
bool parseLong(const std::string& text, long minimum, long& out) {
    try {
        size_t used = 0;
        long value = std::stol(text, &used);
        if (used != text.size() || value < minimum)
            return false;
        out = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// "100M", "12.5M", "800K", "1G" or plain bytes: a rate in bytes per second (decimal units, as
// link speeds are given).
bool parseRate(const std::string& text, long long& out) {
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        double unit = 1;
        // Exactly one character left over is read as the suffix: for "12.5M" stod uses 4 of 5
        // characters, unit becomes 1e6 and the result is 12500000. "100MB" leaves two and is
        // refused, as is a lower-case "100m".
        if (used + 1 == text.size()) {
            switch (text.back()) {
                case 'K': unit = 1e3; break;
                case 'M': unit = 1e6; break;
                case 'G': unit = 1e9; break;
                default: return false;
            }
        } else if (used != text.size()) {
            return false;
        }
        // Written as a negated >= so that NaN, which stod can parse, fails too; infinity is caught
        // by the upper bound, which also keeps the cast to long long in range. An explicit 0 is
        // refused, so an unlimited rate comes only from leaving the flag out.
        if (!(value * unit >= 1) || value * unit > 1e12)
            return false;
        out = static_cast<long long>(value * unit);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The size test comes first so that front and back are not called on an empty string; it also
// refuses a bare "/". A trailing slash is refused because routes are built by appending to the
// path, as in sitePath + "/.netlify/functions/".
bool isMountPath(const std::string& p) {
    return p.size() > 1 && p.front() == '/' && p.back() != '/' && p.find("..") == std::string::npos
           && p.find_first_of("?#% ") == std::string::npos;
}

}  // namespace

std::string usageText() {
    return "usage: pelko-services [--port N (0 = any free port)] [--host 127.0.0.1] [--db PATH]\n"
           "  [--data-dir DIR] [--public-base URL] [--anon-key KEY] [--demo-password PW]\n"
           "  [--auth-path /auth] [--site-path /site] [--checkout-path /checkout]\n"
           "  [--access-ttl S] [--download-ttl S] [--checkout-ttl S]\n"
           "  [--download-rate BYTES_PER_SECOND (suffix K, M or G: 100M is about a 1 Gbit/s link)]\n"
           "  [--max-failed-logins N] [--login-window S] [--quiet]\n"
           "  [--test-routes (serve /__test/*, for tests)] [--faults JSON (needs --test-routes)]\n"
           "  [--update-key-file FILE (base64 of the 32-byte Ed25519 seed the Hub's update feed is signed with)]\n"
           "The anon key may also come from PELKO_HUB_ANON_KEY.\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options o;
    bool anonKeyGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (flag == "--test-routes") {
            o.testRoutes = true;
            continue;
        }
        // The switches above take no value and every flag below does. A new switch has to be
        // handled before this check, or it would swallow the next argument.
        if (i + 1 >= argc) {
            error = "missing value after " + flag;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        long n = 0;
        auto number = [&](long minimum, long& target) {
            if (!parseLong(value, minimum, n)) {
                error = "bad number for " + flag + ": " + value;
                return false;
            }
            target = n;
            return true;
        };
        long tmp = 0;
        if (flag == "--port") {
            if (!number(0, tmp) || tmp > 65535) {
                error = "bad port: " + value;
                return std::nullopt;
            }
            o.port = static_cast<int>(tmp);
        } else if (flag == "--host") {
            // Test accounts and fault switches must never face a network.
            if (value != "127.0.0.1" && value != "localhost" && value != "::1") {
                error = "only loopback addresses are served";
                return std::nullopt;
            }
            o.host = value;
        } else if (flag == "--db") {
            o.dbPath = value;
        } else if (flag == "--data-dir") {
            o.dataDir = value;
        } else if (flag == "--public-base") {
            o.publicBase = value;
            while (!o.publicBase.empty() && o.publicBase.back() == '/')
                o.publicBase.pop_back();
        } else if (flag == "--anon-key") {
            if (value.empty()) {
                error = "the anon key must not be empty";
                return std::nullopt;
            }
            o.anonKey = value;
            // Remembered apart from the value, because an explicit key that equals the default
            // must still win over the environment.
            anonKeyGiven = true;
        } else if (flag == "--demo-password") {
            if (value.empty()) {
                error = "the demo password must not be empty";
                return std::nullopt;
            }
            o.demoPassword = value;
        } else if (flag == "--auth-path" || flag == "--site-path" || flag == "--checkout-path") {
            if (!isMountPath(value)) {
                error = flag + " wants a path like /name";
                return std::nullopt;
            }
            (flag == "--auth-path" ? o.authPath : flag == "--site-path" ? o.sitePath : o.checkoutPath) = value;
        } else if (flag == "--access-ttl") {
            if (!number(1, o.accessTtl)) return std::nullopt;
        } else if (flag == "--download-ttl") {
            if (!number(1, o.downloadTtl)) return std::nullopt;
        } else if (flag == "--download-rate") {
            if (!parseRate(value, o.downloadRate)) {
                error = "bad rate for --download-rate: " + value;
                return std::nullopt;
            }
        } else if (flag == "--checkout-ttl") {
            if (!number(1, o.checkoutTtl)) return std::nullopt;
        } else if (flag == "--max-failed-logins") {
            if (!number(1, tmp)) return std::nullopt;
            o.maxFailedLogins = static_cast<int>(tmp);
        } else if (flag == "--login-window") {
            if (!number(1, o.loginWindow)) return std::nullopt;
        } else if (flag == "--update-key-file") {
            std::ifstream file(value);
            std::stringstream text;
            text << file.rdbuf();
            // A file that cannot be opened leaves the stream failed. Decoding serves only as a
            // test here: what gets stored is the text as read, still in base64.
            if (!file || !decodeUpdateSeed(text.str())) {
                error = "--update-key-file wants a file with the base64 of a 32-byte seed";
                return std::nullopt;
            }
            o.updateSeed = text.str();
        } else if (flag == "--faults") {
            o.faultsJson = value;
        } else {
            error = "unknown option " + flag;
            return std::nullopt;
        }
    }
    if (!anonKeyGiven) {
        if (const char* env = std::getenv("PELKO_HUB_ANON_KEY"); env != nullptr && *env != '\0')
            o.anonKey = env;
    }
    if (!o.faultsJson.empty() && !o.testRoutes) {
        error = "--faults needs --test-routes";
        return std::nullopt;
    }
    // The defaults take part too: "--site-path /auth" alone is refused, because authPath still
    // holds that value.
    if (o.sitePath == o.authPath || o.sitePath == o.checkoutPath || o.authPath == o.checkoutPath) {
        error = "the auth, site and checkout paths must differ";
        return std::nullopt;
    }
    return o;
}

}  // namespace svc
