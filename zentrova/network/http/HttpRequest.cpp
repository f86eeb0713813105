#include <zentrova/network/http/HttpRequest.h>

#include <sstream>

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

} // namespace

HttpRequest HttpRequest::parseHttpRequest(std::istream& input) {
    HttpRequest request;
    std::string line;
    if (readLine(input, line)) {
        std::istringstream tokens(line);
        tokens >> request.method >> request.path >> request.version;
    }

    while (readLine(input, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        // A value of blanks only is kept as sent.
        if (start != std::string::npos)
            value.erase(0, start);
        request.headers[line.substr(0, colon)] = std::move(value);
    }

    // The standard conversion on purpose: clients in the field send what it accepts, and anything
    // without digits is refused by its exception.
    if (request.hasHeader("Content-Length"))
        request.contentLength = std::stoull(request.getHeader("Content-Length"));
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
