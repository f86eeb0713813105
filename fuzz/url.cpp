// URL text split by the hand-written scanner and by the generic URI expression it stands in for: the
// same six components, or both refuse.
#include <zentrova/network/websocket/URL.h>

#include "FuzzCheck.h"

#include <regex>
#include <stdexcept>
#include <string>

using zentrova::websocket::URL;

namespace {

struct Parts {
    std::string scheme, host, port, path, query, fragment;
};

// Leaves parts untouched when it returns false. The character classes also match line breaks but
// "." does not, so the expression refuses text only for a line break after the first '#'.
bool referenceSplit(const std::string& text, Parts& parts) {
    static const std::regex expression("^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?",
                                       std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_match(text, m, expression))
        return false;
    parts.scheme = m[2].str();
    const std::string authority = m[4].str();
    parts.path = m[5].str();
    parts.query = m[7].str();
    parts.fragment = m[9].str();
    // The last colon splits off a port only when at least one digit and nothing else follows it:
    // "a:80" gives host "a" and port "80", while "a:" and "[::1]" stay whole as the host with an
    // empty port.
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && colon + 1 < authority.size() &&
        authority.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        parts.host = authority.substr(0, colon);
        parts.port = authority.substr(colon + 1);
    } else {
        parts.host = authority;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bounds the work and matching depth that std::regex can need for one input.
    if (size > 2000)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Parts expected;
    const bool matches = referenceSplit(text, expected);
    // Only std::invalid_argument counts as a refusal; another exception type escapes and ends the
    // run as a failure.
    try {
        const URL url = URL::parse(text);
        FUZZ_CHECK(matches);
        FUZZ_CHECK(url.getScheme() == expected.scheme);
        FUZZ_CHECK(url.getHost() == expected.host);
        FUZZ_CHECK(url.getPort() == expected.port);
        FUZZ_CHECK(url.getPath() == expected.path);
        FUZZ_CHECK(url.getQuery() == expected.query);
        FUZZ_CHECK(url.getFragment() == expected.fragment);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(!matches);
        // what() ends at the first NUL the input may hold.
        FUZZ_CHECK(std::string(e.what()) == ("Invalid URL format: " + text).c_str());
    }
    return 0;
}
