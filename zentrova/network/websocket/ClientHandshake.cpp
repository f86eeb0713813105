/*
 * Text side of a client's WebSocket upgrade: one step writes the GET request, the others locate
 * the end of the reply's head, split that head into fields and judge them. The bytes up to the
 * offset from findHeadEnd are what parseResponse expects, and its Response goes on to validate.
 * The key given to validate must be the one sent by buildRequest, since the expected accept value
 * is computed from it. No state is kept between calls.
 */
#include <zentrova/network/websocket/ClientHandshake.h>

#include <zentrova/network/websocket/HandshakeKeys.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace zentrova::websocket {

namespace {

// The value after `name` when the line holds it anywhere, ignoring case: the rest of the line,
// without its carriage return.
bool findHeaderValue(std::string_view line, std::string_view name, std::string* value) {
    if (line.size() < name.size())
        return false;
    // std::tolower is undefined for negative values other than EOF, so bytes from 0x80 up are cast
    // first.
    const auto equalIgnoringCase = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    const auto at = std::search(line.begin(), line.end(), name.begin(), name.end(), equalIgnoringCase);
    if (at == line.end())
        return false;
    // For "Sec-WebSocket-Accept: abc\r" the match starts at 0 and the name takes 22 of 26
    // characters, leaving "abc\r", then "abc" once the carriage return goes.
    std::string_view rest(&*at + name.size(), static_cast<std::size_t>(line.end() - at) - name.size());
    if (!rest.empty() && rest.back() == '\r')
        rest.remove_suffix(1);
    value->assign(rest);
    return true;
}

} // namespace

std::string ClientHandshake::buildRequest(const std::string& requestPath, const std::string& hostHeader,
                                          const std::string& key, const std::vector<std::string>& subprotocols) {
    std::string request = "GET " + requestPath + " HTTP/1.1\r\n";
    request += "Host: " + hostHeader + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: keep-alive, Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + key + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    if (!subprotocols.empty()) {
        request += "Sec-WebSocket-Protocol: ";
        for (std::size_t i = 0; i < subprotocols.size(); ++i) {
            if (i > 0)
                request += ", ";
            request += subprotocols[i];
        }
        request += "\r\n";
    }
    // This empty line ends the head; without it the server would keep waiting for more headers.
    request += "\r\n";
    return request;
}

ClientHandshake::Response ClientHandshake::parseResponse(const std::string& head) {
    Response response;
    std::string_view text(head);
    std::size_t lineEnd = text.find('\n');
    std::string_view statusLine = text.substr(0, lineEnd);
    if (!statusLine.empty() && statusLine.back() == '\r')
        statusLine.remove_suffix(1);

    // "HTTP/1.1 101 Switching Protocols" splits at its first two blanks only, so the reason keeps
    // its own. Without any blank the whole line becomes the version and the empty status code
    // fails the check below.
    const std::size_t firstBlank = statusLine.find(' ');
    response.version = std::string(statusLine.substr(0, firstBlank));
    if (firstBlank != std::string_view::npos) {
        std::string_view rest = statusLine.substr(firstBlank + 1);
        const std::size_t secondBlank = rest.find(' ');
        response.statusCode = std::string(rest.substr(0, secondBlank));
        if (secondBlank != std::string_view::npos)
            response.reason = std::string(rest.substr(secondBlank + 1));
    }
    response.statusValid = response.version.size() >= 5 && response.version.compare(0, 5, "HTTP/") == 0 &&
                           response.statusCode == "101";

    // Header lines up to the empty one (or the end of the text).
    while (lineEnd != std::string_view::npos) {
        // lineEnd is the newline before this line. A last line without a newline is still read,
        // then npos ends the loop.
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        const std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        if (line.empty() || line == "\r")
            break;
        std::string value;
        if (findHeaderValue(line, "Sec-WebSocket-Accept: ", &value)) {
            response.hasAccept = true;
            response.accept = std::move(value);
        } else if (findHeaderValue(line, "Sec-WebSocket-Protocol: ", &value)) {
            response.protocol = std::move(value);
        }
    }
    return response;
}

std::size_t ClientHandshake::findHeadEnd(const char* data, std::size_t size, std::size_t from) {
    static constexpr char kEnd[] = "\r\n\r\n";
    const std::string_view text(data, size);
    const std::size_t at = text.find(std::string_view(kEnd, 4), from);
    // A match ends at offset 4 or later, so 0 can't be mistaken for one. When resuming, start
    // three bytes before the new data, as the terminator may straddle two reads.
    return at == std::string_view::npos ? 0 : at + 4;
}

std::string ClientHandshake::validate(const Response& response, const std::string& key) {
    if (!response.statusValid)
        return "Handshake validation error: Invalid HTTP response or status code: " + response.version + " " +
               response.statusCode + " " + response.reason;
    if (!response.hasAccept)
        return "Handshake validation error: Missing Sec-WebSocket-Accept in response";
    // The comparison is exact, including case, because the accept value is base64. A header with
    // an empty value fails here, not as missing.
    const std::string expected = generateAcceptKey(key);
    if (response.accept != expected)
        return "Handshake validation error: Invalid Sec-WebSocket-Accept: " + response.accept +
               " expected: " + expected;
    return "";
}

} // namespace zentrova::websocket
