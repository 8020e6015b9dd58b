/*
 * Hands out archives through signed addresses that expire. signedArchiveUrl puts the object's path
 * and an expiry time into a token; the route from addStorageRoutes checks that token against the
 * requested path and the clock, finds the file and passes it to sendArchive. sendArchive returns
 * before the body goes out: it leaves a provider that the HTTP server calls repeatedly, with the
 * open file and the pacing state held by shared pointers. DownloadFaults can slow, shorten or
 * mislabel a transfer on purpose.
 */
#include "Routes.h"

#include "SignedToken.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <thread>

namespace svc {
namespace {

const std::string bucket = "plugins";

nlohmann::json storageError(int status, const std::string& error, const std::string& message) {
    return {{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}};
}

}  // namespace

void sendArchive(const std::filesystem::path& path, const DownloadFaults& faults, long long rate, httplib::Response& res) {
    // file_size throws when the file is missing, so callers check for a regular file first.
    const auto size = static_cast<long long>(std::filesystem::file_size(path));
    // A negative cutAfterBytes means no cut. With a size of 100000 and a cut at 40000, chunks of
    // 16384, 16384 and 7232 bytes go out, then the connection drops while the stated length is
    // still 100000.
    const long long sent = faults.cutAfterBytes >= 0 ? std::min(size, faults.cutAfterBytes) : size;
    // A stream can't be copied but the provider must be copyable, and it outlives this call; the
    // shared pointer meets both needs.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    const int pause = faults.chunkDelayMs;
    constexpr size_t chunk = 16384;
    // When the first byte went, and from which offset: each chunk waits for its time on an
    // even schedule from there, so coarse sleeps still add up to the rate.
    using Clock = std::chrono::steady_clock;
    auto paced = std::make_shared<std::optional<std::pair<Clock::time_point, size_t>>>();

    // Writes from `offset` on; false (which drops the connection) once nothing more may be sent.
    auto writeFrom = [file, sent, pause, rate, paced](size_t offset, size_t wanted, httplib::DataSink& sink) {
        if (static_cast<long long>(offset) >= sent)
            return false;
        const size_t count = std::min({wanted, chunk, static_cast<size_t>(sent - static_cast<long long>(offset))});
        std::string buffer(count, '\0');
        // seekg fails on a stream whose fail flag is set, so the flags are cleared before each
        // seek.
        file->clear();
        file->seekg(static_cast<std::streamoff>(offset));
        if (!file->read(buffer.data(), static_cast<std::streamsize>(count)))
            return false;
        if (pause > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (rate > 0) {
            if (!*paced)
                *paced = std::make_pair(Clock::now(), offset);
            // Time is counted from the first offset served, so a range starting midway does not
            // wait for the bytes it skips. At a rate of 65536 from offset 0, the first chunk goes
            // at once, the one at 16384 after 0.25 s and the one at 32768 after 0.5 s.
            const double due = static_cast<double>(offset - (*paced)->second) / static_cast<double>(rate);
            std::this_thread::sleep_until((*paced)->first + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due)));
        }
        return sink.write(buffer.data(), count);
    };

    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    if (faults.chunked) {
        auto offset = std::make_shared<size_t>(0);
        res.set_chunked_content_provider("application/zip", [=](size_t, httplib::DataSink& sink) {
            // Compared with the full size, not with sent: a cut transfer must not reach done(),
            // which would end it as if complete. It gets false from writeFrom instead.
            if (static_cast<long long>(*offset) >= size) {
                sink.done();
                return true;
            }
            // The advance below works out the count again, and it matches what writeFrom wrote
            // because a whole chunk is requested here.
            const size_t before = *offset;
            if (!writeFrom(before, chunk, sink))
                return false;
            *offset = before + std::min<size_t>(chunk, static_cast<size_t>(sent - static_cast<long long>(before)));
            return true;
        });
        return;
    }
    // A size of 100 with a delta of 50 promises 150 bytes, and the connection drops after 100. The
    // floor at 0 keeps a large negative delta from turning into a huge unsigned length.
    const long long stated = std::max(0LL, size + faults.lengthDelta);
    res.set_content_provider(static_cast<size_t>(stated), "application/zip",
                             [writeFrom](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return writeFrom(offset, length, sink);
                             });
}

std::string signedArchiveUrl(Services& s, const std::string& objectName) {
    const int64_t now = nowSeconds();
    // The url claim ties the token to one object, and the route compares it with the path it was
    // asked for.
    const nlohmann::json claims = {{"url", bucket + "/" + objectName}, {"iat", now}, {"exp", now + s.options.downloadTtl}};
    return s.authUrl() + "/storage/v1/object/sign/" + bucket + "/" + objectName + "?token=" + jwt::sign(claims, s.storageKey);
}

void addStorageRoutes(Router& server, Services& s) {
    // No API key here: archive addresses are handed to plain downloaders, the signature is the key.
    server.get(s.options.authPath + R"(/storage/v1/object/sign/([^/?]+)/([^/?]+))",
               [&s](const httplib::Request& req, httplib::Response& res) {
        const std::string objectPath = req.matches[1].str() + "/" + req.matches[2].str();
        const std::string token = req.get_param_value("token");
        if (token.empty()) {
            sendJson(res, 400, storageError(400, "InvalidJWT", "querystring must have required property 'token'"));
            return;
        }
        const auto claims = jwt::verify(token, s.storageKey);
        // A matching signature says nothing about the claims' types, and get throws on a wrong
        // one, so both are tested before use.
        if (!claims || !member(*claims, "url").is_string() || !member(*claims, "exp").is_number_integer()) {
            sendJson(res, 400, storageError(400, "InvalidJWT", "invalid signature"));
            return;
        }
        if (member(*claims, "url").get<std::string>() != objectPath) {
            sendJson(res, 400, storageError(400, "InvalidSignature", "The url do not match the signature"));
            return;
        }
        // The expiry second itself still passes: issued at 1000 with a lifetime of 60, a token
        // works at 1060 and is refused at 1061.
        if (member(*claims, "exp").get<int64_t>() < nowSeconds()) {
            sendJson(res, 400, storageError(400, "InvalidJWT", "jwt expired"));
            return;
        }
        // Another bucket gives an empty path, so it ends in the same 404 as a missing file.
        const auto file = req.matches[1].str() == bucket ? s.archives.file(req.matches[2].str()) : std::filesystem::path();
        std::error_code ec;
        // The error_code overload returns false where the other one would throw.
        if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
            sendJson(res, 404, storageError(404, "not_found", "Object not found"));
            return;
        }
        sendArchive(file, s.faults.downloads(), s.options.downloadRate, res);
    });
}

}  // namespace svc
