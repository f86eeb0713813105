#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace zentrova::http {

struct HttpRequest;

// One HTTP/1.1 response: either complete (`body`) or streamed (`chunkProvider`). A copy duplicates
// the chunk provider.
struct HttpResponse {
    // CORS settings of a route. Every user fills every field.
    struct CorsConfig {
        std::unordered_set<std::string> allowedOrigins; // exact texts; "*" admits all; empty = CORS off
        std::string allowedMethods;
        std::string allowedHeaders;
        bool allowCredentials = false;
        int32_t maxAge = 0; // seconds, sent on preflight answers
    };

    // A body too large to hold (a file), read piece by piece as the connection drains: `length`
    // bytes, each piece through `read`, which fills `count` bytes from `offset` or answers false (the
    // connection is then dropped: a body cut short must not look complete). With `chunkSize` 0 the
    // body follows its Content-Length; otherwise it goes in chunked coding, in chunks of
    // `chunkSize` bytes, the last one shorter.
    struct BodySource {
        uint64_t length = 0;
        uint64_t chunkSize = 0;
        std::function<bool(uint64_t offset, uint8_t* out, std::size_t count)> read;
    };

    int32_t statusCode = 200;
    std::string statusMessage = "OK";
    std::map<std::string, std::string> headers; // written in byte order of the names
    std::vector<uint8_t> body;
    // When set, `body` is ignored and the body is produced chunk by chunk; answers whether more follow.
    std::function<bool(std::vector<uint8_t>& chunk)> chunkProvider;
    // When set (and no chunkProvider is), `body` is ignored and the source gives the body.
    std::shared_ptr<const BodySource> bodySource;

    // Status line and headers, ending with the empty line. Content-Length is added for a non-empty body
    // (or a body source's length, unless it is chunked) unless streamed by a chunk provider or already
    // set under exactly that name. CR, LF and NUL are left out of the status
    // message, header names and values, so no stored text can add a header line or end the head early.
    std::string toHeaderString() const;
    std::string toString() const { return toHeaderString(); }
    // The head followed by `body`.
    std::vector<uint8_t> toBytes() const;

    // A complete text/plain answer.
    static HttpResponse plainText(int32_t code, const std::string& message, const std::string& body);
    static HttpResponse notFound();
    static HttpResponse methodNotAllowed();
    static HttpResponse ok(const std::string& body, const std::string& contentType);

    // Adds the Access-Control headers when the request's Origin is admitted, and turns the answer to
    // an admitted OPTIONS request into 204 "No Content" with Access-Control-Max-Age. An origin that is
    // not admitted leaves the response as it was.
    static void handleCORS(const CorsConfig& config, const HttpRequest& request, HttpResponse& response);
};

} // namespace zentrova::http
