/*
 * Builds HTTP/1.1 responses and turns them into bytes for the wire. The ready-made answers share
 * textResponse; toHeaderString writes the head, and toBytes puts the in-memory body after it.
 * handleCORS edits an existing response, so it has to run before the head is written.
 */
#include <zentrova/network/http/HttpResponse.h>

#include <zentrova/network/http/HttpRequest.h>

namespace zentrova::http {

namespace {

// A line break inside a name or value would begin a new header line, so "a\r\nX: b" is written as
// "aX: b".
void appendHeadText(std::string& out, const std::string& text) {
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
}

HttpResponse textResponse(int32_t code, const std::string& message, const std::string& body,
                          const std::string& contentType) {
    HttpResponse response;
    response.statusCode = code;
    response.statusMessage = message;
    response.body.assign(body.begin(), body.end());
    response.headers["Content-Type"] = contentType;
    return response;
}

} // namespace

std::string HttpResponse::toHeaderString() const {
    std::string out = "HTTP/1.1 " + std::to_string(statusCode) + " ";
    appendHeadText(out, statusMessage);
    out += "\r\n";
    for (const auto& [name, value] : headers) {
        appendHeadText(out, name);
        out += ": ";
        appendHeadText(out, value);
        out += "\r\n";
    }
    // A length the caller set stands. With a chunkProvider, or a bodySource whose chunkSize is not
    // 0, none is added here.
    if (!chunkProvider && headers.find("Content-Length") == headers.end()) {
        const uint64_t length = bodySource ? (bodySource->chunkSize == 0 ? bodySource->length : 0) : body.size();
        if (length != 0)
            out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    out += "\r\n";
    return out;
}

std::vector<uint8_t> HttpResponse::toBytes() const {
    const std::string head = toHeaderString();
    std::vector<uint8_t> bytes;
    bytes.reserve(head.size() + body.size());
    bytes.insert(bytes.end(), head.begin(), head.end());
    // Only the body vector is copied; what a bodySource or chunkProvider supplies is not part of
    // the result.
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

HttpResponse HttpResponse::plainText(int32_t code, const std::string& message, const std::string& body) {
    return textResponse(code, message, body, "text/plain");
}

HttpResponse HttpResponse::notFound() {
    return plainText(404, "Not Found", "404 Not Found");
}

HttpResponse HttpResponse::methodNotAllowed() {
    return plainText(405, "Method Not Allowed", "405 Method Not Allowed");
}

HttpResponse HttpResponse::ok(const std::string& body, const std::string& contentType) {
    return textResponse(200, "OK", body, contentType);
}

void HttpResponse::handleCORS(const CorsConfig& config, const HttpRequest& request, HttpResponse& response) {
    if (config.allowedOrigins.empty())
        return;
    const std::string origin = request.getHeader("Origin");
    if (origin.empty())
        return;
    const bool wildcard = config.allowedOrigins.count("*") > 0;
    const bool exact = config.allowedOrigins.count(origin) > 0;
    if (!wildcard && !exact)
        return;

    // The wildcard wins when both match. Otherwise the request's own origin is sent back, since
    // this header can name one origin but not a list.
    response.headers["Access-Control-Allow-Origin"] = wildcard ? "*" : origin;
    response.headers["Access-Control-Allow-Methods"] = config.allowedMethods;
    response.headers["Access-Control-Allow-Headers"] = config.allowedHeaders;
    if (config.allowCredentials)
        response.headers["Access-Control-Allow-Credentials"] = "true";
    // An answer that names one origin differs per origin: caches must key on it.
    if (!wildcard)
        response.headers["Vary"] = "Origin";
    // An OPTIONS request is treated as a preflight: its status becomes 204 whatever it was, and
    // maxAge tells the browser how many seconds it may reuse the answer.
    if (request.method == "OPTIONS") {
        response.statusCode = 204;
        response.statusMessage = "No Content";
        response.headers["Access-Control-Max-Age"] = std::to_string(config.maxAge);
    }
}

} // namespace zentrova::http
