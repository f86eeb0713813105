#pragma once

#include <iosfwd>
#include <string>

namespace zentrova::websocket {

// A URL split into its six components, all kept as text exactly as written: nothing is decoded,
// converted or range-checked. Deciding whether a component is acceptable is the caller's business.
class URL {
public:
    // Splits by the generic URI grammar: [scheme ":"] ["//" authority] path ["?" query] ["#" fragment],
    // the authority further into host and an all-digit port after its last ":". Throws
    // std::invalid_argument "Invalid URL format: " + text when the fragment holds a CR or LF, the one
    // thing that grammar refuses.
    static URL parse(const std::string& text);

    const std::string& getScheme() const { return scheme_; }
    const std::string& getHost() const { return host_; }
    const std::string& getPort() const { return port_; }
    const std::string& getPath() const { return path_; }
    const std::string& getQuery() const { return query_; }
    const std::string& getFragment() const { return fragment_; }

private:
    std::string scheme_;
    std::string host_;
    std::string port_;
    std::string path_;
    std::string query_;
    std::string fragment_;
};

// Six lines, "Scheme: 'ws'" and so on, each ending in a line feed.
std::ostream& operator<<(std::ostream& stream, const URL& url);

} // namespace zentrova::websocket
