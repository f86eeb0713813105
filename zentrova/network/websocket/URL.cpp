#include <zentrova/network/websocket/URL.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace zentrova::websocket {

// Written as a scan rather than the usual regular expression: the library matcher recurses per
// character, so a long URL would cost stack without bound. Every component class below excludes '#',
// so the fragment always starts at the first '#', and the grammar fails only when the text after it
// holds a line terminator; otherwise the greedy split taken here is the one the expression yields.
URL URL::parse(const std::string& text) {
    URL url;
    std::size_t pos = 0;

    const auto schemeEnd = text.find_first_of(":/?#");
    if (schemeEnd != std::string::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
        url.scheme_ = text.substr(0, schemeEnd);
        pos = schemeEnd + 1;
    }

    if (text.compare(pos, 2, "//") == 0) {
        const auto authorityEnd = std::min(text.find_first_of("/?#", pos + 2), text.size());
        const std::string authority = text.substr(pos + 2, authorityEnd - pos - 2);
        pos = authorityEnd;
        const auto colon = authority.rfind(':');
        const bool digitsAfter = colon != std::string::npos && colon + 1 < authority.size() &&
                                 authority.find_first_not_of("0123456789", colon + 1) == std::string::npos;
        if (digitsAfter) {
            url.host_ = authority.substr(0, colon);
            url.port_ = authority.substr(colon + 1);
        } else {
            url.host_ = authority;
        }
    }

    const auto pathEnd = std::min(text.find_first_of("?#", pos), text.size());
    url.path_ = text.substr(pos, pathEnd - pos);
    pos = pathEnd;

    if (pos < text.size() && text[pos] == '?') {
        const auto queryEnd = std::min(text.find('#', pos), text.size());
        url.query_ = text.substr(pos + 1, queryEnd - pos - 1);
        pos = queryEnd;
    }

    if (pos < text.size()) { // at the first '#'
        url.fragment_ = text.substr(pos + 1);
        if (url.fragment_.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("Invalid URL format: " + text);
    }
    return url;
}

std::ostream& operator<<(std::ostream& stream, const URL& url) {
    stream << "Scheme: '" << url.getScheme() << "'\n"
           << "Host: '" << url.getHost() << "'\n"
           << "Port: '" << url.getPort() << "'\n"
           << "Path: '" << url.getPath() << "'\n"
           << "Query: '" << url.getQuery() << "'\n"
           << "Fragment: '" << url.getFragment() << "'\n";
    return stream;
}

} // namespace zentrova::websocket
