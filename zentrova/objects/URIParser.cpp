/*
 * Cuts slash-separated addresses by plain text search. getResource and getPath split at the first
 * slash; the segment methods work on what getPath returns, so they pass on its exception for an
 * address without a slash.
 */
#include <zentrova/objects/URIParser.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zentrova {

std::string URIParser::getResource(const std::string& uri) {
    const auto slash = uri.find('/');
    if (slash == std::string::npos)
        throw std::invalid_argument("URI does not contain resource: " + uri);
    return uri.substr(0, slash);
}

std::string URIParser::getPath(const std::string& uri) {
    const auto slash = uri.find('/');
    if (slash == std::string::npos)
        throw std::invalid_argument("URI does not contain path: " + uri);
    // "node1/" gives an empty path, not an error: substr accepts a start equal to the length.
    return uri.substr(slash + 1);
}

int32_t URIParser::getNumberOfPathSegments(const std::string& uri) {
    const std::string path = getPath(uri);
    if (path.empty())
        return 0;
    return 1 + static_cast<int32_t>(std::count(path.begin(), path.end(), '/'));
}

std::string URIParser::getPathSegment(const std::string& uri, int32_t index) {
    const std::string path = getPath(uri);
    std::vector<std::string> segments;
    std::string::size_type start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        if (slash == std::string::npos) {
            // The rest after the last slash is a segment even when empty: the path "a/b/" gives
            // "a", "b" and "".
            segments.push_back(path.substr(start));
            break;
        }
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= segments.size())
        throw std::out_of_range("Path segment index out of range: " + std::to_string(index));
    return segments[static_cast<std::size_t>(index)];
}

} // namespace zentrova
