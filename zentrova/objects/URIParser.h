#pragma once

#include <cstdint>
#include <string>

namespace zentrova {

// Splits slash-separated addresses of the form resource/path/segment (node1/events/tick), as
// graph data connections write them. Unrelated to the dotted object URIs. No state.
class URIParser {
public:
    // The text before the first "/"; std::invalid_argument without one.
    static std::string getResource(const std::string& uri);

    // The text after the first "/"; std::invalid_argument without one.
    static std::string getPath(const std::string& uri);

    // 0 for an empty path, else 1 plus the number of "/" in it (empty segments count).
    static int32_t getNumberOfPathSegments(const std::string& uri);

    // Segment `index` of the path, counted from 0, empty ones included; std::out_of_range outside.
    // An empty path has the single empty segment 0 here.
    static std::string getPathSegment(const std::string& uri, int32_t index);
};

} // namespace zentrova
