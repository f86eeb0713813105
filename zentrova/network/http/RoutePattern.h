#pragma once

#include <cstddef>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::http {

// The path template of an HTTP route, "/assets/{type:system|user|output}/{filepath:.+}", compiled
// once when the route is registered. A placeholder "{name}" takes one path segment, "{name:expr}" the
// given expression; "*" in literal text takes anything, slashes included. Matching covers the whole
// raw target, query string included, and percent-decodes the parameters.
struct RoutePattern {
    // Targets longer than this never match. The standard library's matcher recurses once per
    // character, and a hostile target of some tens of thousands of bytes would overflow the network
    // thread's stack; no asset path comes near this length.
    static constexpr std::size_t kMaxTargetLength = 8192;

    std::string pattern;
    std::regex regex;
    std::vector<std::string> paramNames; // entry i belongs to capture group i + 1

    // Throws std::runtime_error for an unclosed or unnamed placeholder, or an expression the
    // library refuses ("Invalid route pattern: ...").
    explicit RoutePattern(const std::string& templateText);

    // The expression text and the placeholder names in order. Throws std::runtime_error for an
    // unclosed or unnamed placeholder.
    static std::pair<std::string, std::vector<std::string>> templateToRegex(const std::string& templateText);

    // True when the whole path matches; then params holds exactly the decoded parameters (a repeated
    // name keeps its later value). On false, params is left as it was.
    bool match(const std::string& path, std::map<std::string, std::string>& params) const;
};

} // namespace zentrova::http
