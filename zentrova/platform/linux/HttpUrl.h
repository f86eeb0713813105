#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zentrova {

// An absolute http or https URL taken apart for a request: what the loader connects to and what it
// writes on the request line. Parsing is strict: anything a server or a caller could use to change
// the request (control characters, spaces, a bad port) is refused, never repaired.
struct HttpUrl {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case; an IPv6 literal without its brackets
    uint16_t port = 0;   // the scheme's default when the URL names none
    std::string target;  // path and query as written, "/" when empty; the fragment is dropped

    bool isSecure() const { return scheme == "https"; }
    bool isIpv6Literal() const { return host.find(':') != std::string::npos; }
    // The Host header's value: the host (bracketed for IPv6) and the port when not the default.
    std::string hostHeader() const;
    // scheme://host[:port]target
    std::string toString() const;

    // Nothing for a text that is not an absolute http(s) URL.
    static std::optional<HttpUrl> parse(const std::string& text);
    // A Location value against the URL it came from: absolute, scheme-relative ("//host/x"),
    // absolute-path ("/x") or relative ("x", "../x") references. Nothing when the result is not a
    // valid http(s) URL.
    static std::optional<HttpUrl> resolve(const HttpUrl& base, const std::string& reference);
};

} // namespace zentrova
