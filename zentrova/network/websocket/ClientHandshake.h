#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zentrova::websocket {

// The client's side of the opening handshake as plain text work, no sockets: the request it sends
// and the check of the response head it gets back. The head is scanned by hand, never with a
// regular expression, so a hostile head costs time in proportion to its length.
class ClientHandshake {
public:
    // The longest response head (status line, headers, empty line) a client reads.
    static constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = 16 * 1024;

    // What a response head says.
    struct Response {
        bool statusValid = false;   // "HTTP/..." and status 101
        std::string version;        // first word of the status line
        std::string statusCode;     // second word
        std::string reason;         // the rest of the line, without the blank before it and the CR
        bool hasAccept = false;
        std::string accept;         // Sec-WebSocket-Accept (the last such line wins)
        std::string protocol;       // Sec-WebSocket-Protocol (the last such line wins), or ""
    };

    // The GET request with its empty line. hostHeader is the Host value as sent (with ":port" when
    // the port is not the scheme's default); subprotocols go into one Sec-WebSocket-Protocol line
    // joined by ", ", left out when there are none.
    static std::string buildRequest(const std::string& requestPath, const std::string& hostHeader,
                                    const std::string& key, const std::vector<std::string>& subprotocols);

    // Reads a head (everything up to and including its empty line). Header names are matched
    // ignoring case, anywhere in the line; a header line that names the accept value is not also
    // read as a protocol line. The Upgrade and Connection headers are not examined.
    static Response parseResponse(const std::string& head);

    // The offset just past "\r\n\r\n" when the bytes hold one, searching from `from`; 0 otherwise.
    static std::size_t findHeadEnd(const char* data, std::size_t size, std::size_t from);

    // "" when the response accepts the key; otherwise the error text that the client reports
    // (without its log prefix).
    static std::string validate(const Response& response, const std::string& key);
};

} // namespace zentrova::websocket
