#include <zentrova/network/http/HttpRequest.h>

#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zentrova::http {

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string toLowerAscii(std::string text) {
    for (char& c : text)
        c = lowerAscii(c);
    return text;
}

// One line up to a line feed, without a single trailing carriage return.
bool readLine(std::istream& input, std::string& line) {
    if (!std::getline(input, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// A body length as RFC 9112 writes it: decimal digits only (blanks around them allowed). Anything
// else ("0x10", "+7", "-1", "12abc") would make this server and a proxy in front of it disagree on
// where the body ends, so it is refused rather than read leniently.
uint64_t parseContentLength(const std::string& value) {
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    if (first == std::string::npos)
        throw std::invalid_argument("Content-Length without digits");
    uint64_t length = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const char c = value[i];
        if (c < '0' || c > '9')
            throw std::invalid_argument("Content-Length is not a decimal number: " + value);
        const auto digit = static_cast<uint64_t>(c - '0');
        if (length > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            throw std::out_of_range("Content-Length above 2^64 - 1: " + value);
        length = length * 10 + digit;
    }
    return length;
}

// Headers a request may carry once at most (the two WebSocket ones by RFC 6455, 11.3);
// Content-Length first.
constexpr const char* kSingleHeaders[] = {"Content-Length",    "Transfer-Encoding", "Host",
                                          "Origin",            "Authorization",     "Sec-WebSocket-Key",
                                          "Sec-WebSocket-Version"};

} // namespace

HttpRequest HttpRequest::parseHttpRequest(std::istream& input) {
    HttpRequest request;
    std::string line;
    if (readLine(input, line)) {
        std::istringstream tokens(line);
        tokens >> request.method >> request.path >> request.version;
    }

    bool seen[std::size(kSingleHeaders)] = {};
    while (readLine(input, line) && !line.empty()) {
        // RFC 9112 (5.2): a line that begins with a blank continues the previous one (obs-fold).
        // Taken as a header of its own, "X: a\r\n Origin: evil" would pass for an Origin that a
        // proxy in front saw as part of X; a server may refuse the fold, and this one does.
        if (line.front() == ' ' || line.front() == '\t')
            throw std::invalid_argument("Folded header line");
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // RFC 9112 (5.1): a server must refuse whitespace between a field name and its colon. Read
        // as part of the name, "Content-Length : 10" would pass for no length at all and leave the
        // body unread, while a proxy in front may have framed the message by it.
        if (colon > 0 && (line[colon - 1] == ' ' || line[colon - 1] == '\t'))
            throw std::invalid_argument("Whitespace between a header name and its colon");
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        // A value of blanks only is kept as sent.
        if (start != std::string::npos)
            value.erase(0, start);
        std::string name = line.substr(0, colon);
        // Headers that decide who is asking and where the body ends: with two lines, this server
        // and whatever sits in front of it could each read a different one (the map keeps the
        // last, a proxy may check the first), so a repeat in any spelling is refused.
        for (std::size_t i = 0; i < std::size(kSingleHeaders); ++i) {
            if (!equalsIgnoringCase(name, kSingleHeaders[i]))
                continue;
            if (seen[i])
                throw std::invalid_argument(std::string("Repeated ") + kSingleHeaders[i] + " header");
            seen[i] = true;
            if (i == 0)
                request.contentLength = parseContentLength(value);
        }
        request.headers[std::move(name)] = std::move(value);
    }
    return request;
}

bool HttpRequest::hasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return true;
    return false;
}

std::string HttpRequest::getHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return {};
}

bool HttpRequest::isWebSocketUpgrade() const {
    return method == "GET" && hasHeader("Upgrade") && hasHeader("Connection") && contentLength == 0 &&
           toLowerAscii(getHeader("Upgrade")).find("websocket") != std::string::npos &&
           toLowerAscii(getHeader("Connection")).find("upgrade") != std::string::npos;
}

} // namespace zentrova::http
