#pragma once

#include <zentrova/network/http/HttpResponse.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace zentrova::http {

// One HTTP/1.1 request as the server port receives it: the head parsed as sent, with nothing
// validated or normalised, so routes see exactly what the peer wrote. A copy duplicates the callbacks.
struct HttpRequest {
    std::string method;  // first token of the request line, case kept
    std::string path;    // raw target: query string and percent escapes included
    std::string version; // e.g. "HTTP/1.1", not checked
    // One entry per exact name (byte order, case-sensitive); use hasHeader/getHeader to ignore case.
    std::map<std::string, std::string> headers;
    std::vector<uint8_t> body; // filled by the session for bodies read whole
    uint64_t contentLength = 0;

    // Installed by a route handler that takes a large body in pieces; returning false aborts the body.
    std::function<bool(const std::vector<uint8_t>& chunk, bool isLast)> onBodyChunk;
    // Called once when a streamed body ends or fails.
    std::function<void(bool success, const std::string& error)> onBodyComplete;
    // Installed by the session before any handler sees the request; answers on its connection.
    std::function<void(const HttpResponse& response)> sendResponse;
    // Set by the server's head check for a route that takes its body in pieces whatever its length
    // (the handler then runs before any body byte is read, as for a large body).
    bool bodyInPieces = false;
    // Set by the server's head check for a route whose requests need no credentials and no
    // session (a health check, a preflight): the connection is answered from the server's small
    // reserve instead of taking a checked slot.
    bool answeredFromReserve = false;
    // Installed by a route handler that must not run onBodyChunk and onBodyComplete on the network
    // thread (disk writes): the session hands each call to it as a task, one at a time, and reads
    // the next piece of the body only once the last one was handled. Any thread may run the tasks.
    std::function<void(std::function<void()> task)> bodyWorker;

    // Reads the request line and the header block up to and including the empty line that ends them;
    // whatever follows (the body) stays in the stream. Refused with std::invalid_argument: a
    // Content-Length that is not decimal digits only (blanks around them allowed), a line folded
    // onto the previous one (it begins with a blank or a tab), whitespace before a name's colon,
    // and a second Content-Length, Transfer-Encoding, Host, Origin, Authorization,
    // Sec-WebSocket-Key or Sec-WebSocket-Version line in any spelling; std::out_of_range for a length above 2^64 - 1. Nothing else is refused.
    static HttpRequest parseHttpRequest(std::istream& input);

    // ASCII case-insensitive; getHeader answers the first match in key order, or "".
    bool hasHeader(const std::string& name) const;
    std::string getHeader(const std::string& name) const;

    // GET with Upgrade containing "websocket", Connection containing "upgrade" (both any case) and
    // no body. The Sec-WebSocket headers are the handshake's business, not looked at here.
    bool isWebSocketUpgrade() const;
};

} // namespace zentrova::http
