/*
 * Splits URL text into the parts a request needs and resolves references against an earlier URL.
 * parse() checks the bytes of the whole text first, then cuts scheme, authority and target in turn
 * and gives up at the first part that does not fit. resolve() sends references that name a host
 * through parse(); the rest replace only the target in a copy of the base, so scheme, host and
 * port carry over. Dot segments are removed in resolve() only, so parse() keeps a path as written.
 */
#include <zentrova/platform/linux/HttpUrl.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace zentrova {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Bytes that may stand in a request target as sent: printable ASCII without space, and bytes above
// 0x7f (left for the server to judge; they cannot end the request line).
bool isTargetByte(unsigned char c) {
    return c > 0x20 && c != 0x7f;
}

bool isHostByte(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

uint16_t defaultPort(const std::string& scheme) {
    return scheme == "https" ? 443 : 80;
}

// Removes "." and ".." segments of an absolute path.
std::string removeDotSegments(const std::string& path) {
    // Expects a leading "/", which is why the scan starts at 1. "/a/b/../c" becomes "/a/c", and a
    // ".." at the root is ignored. A final "." or ".." leaves an empty segment to keep the closing
    // slash: "/a/b/.." becomes "/a/".
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        } else if (segment == ".") {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& segment : segments)
        out += "/" + segment;
    return out.empty() ? "/" : out;
}

} // namespace

std::string HttpUrl::hostHeader() const {
    std::string text = isIpv6Literal() ? "[" + host + "]" : host;
    if (port != defaultPort(scheme))
        text += ":" + std::to_string(port);
    return text;
}

std::string HttpUrl::toString() const {
    return scheme + "://" + hostHeader() + target;
}

std::optional<HttpUrl> HttpUrl::parse(const std::string& text) {
    if (text.size() > 8192)
        return std::nullopt;
    for (unsigned char c : text)
        if (!isTargetByte(c))
            return std::nullopt;

    const size_t colon = text.find("://");
    if (colon == std::string::npos)
        return std::nullopt;
    HttpUrl url;
    url.scheme = lower(text.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https")
        return std::nullopt;

    const size_t authorityStart = colon + 3;
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = text.size();
    std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    // Credentials in the URL are not sent anywhere; only the host and port count.
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);

    std::string portText;
    // Brackets are looked for first, because the colons inside them do not start a port:
    // "[::1]:8080" gives host "::1" and port text "8080".
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        url.host = lower(authority.substr(1, close - 1));
        if (url.host.empty() || url.host.find_first_not_of("0123456789abcdef:.") != std::string::npos)
            return std::nullopt;
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        // With no colon, substr takes the whole authority; "host:" leaves portText empty and so
        // keeps the default port.
        const size_t portColon = authority.rfind(':');
        url.host = lower(authority.substr(0, portColon));
        if (portColon != std::string::npos)
            portText = authority.substr(portColon + 1);
        if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(),
                                             [](unsigned char c) { return isHostByte(c); }))
            return std::nullopt;
    }

    url.port = defaultPort(url.scheme);
    if (!portText.empty()) {
        // At most five digits keep stoul from overflowing; the range check then refuses 0 and
        // values such as 70000.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const unsigned long port = std::stoul(portText);
        if (port == 0 || port > 65535)
            return std::nullopt;
        url.port = static_cast<uint16_t>(port);
    }

    std::string target = text.substr(authorityEnd);
    if (const size_t hash = target.find('#'); hash != std::string::npos)
        target.erase(hash);
    // resolve() counts on a target that starts with "/", so a bare "?x=1" after the host becomes
    // "/?x=1".
    if (target.empty() || target.front() == '?')
        target.insert(0, "/");
    url.target = target;
    return url;
}

std::optional<HttpUrl> HttpUrl::resolve(const HttpUrl& base, const std::string& reference) {
    if (reference.find("://") != std::string::npos) {
        // A scheme only counts when it stands before any path or query character.
        const size_t colon = reference.find("://");
        if (reference.find_first_of("/?#") >= colon)
            return parse(reference);
    }
    if (reference.rfind("//", 0) == 0)
        return parse(base.scheme + ":" + reference);
    for (unsigned char c : reference)
        if (!isTargetByte(c))
            return std::nullopt;

    std::string ref = reference;
    if (const size_t hash = ref.find('#'); hash != std::string::npos)
        ref.erase(hash);
    std::string basePath = base.target.substr(0, base.target.find('?'));
    std::string path;
    std::string query;
    // The query is set aside before dot segments are removed, so dots and slashes in it stay as
    // written.
    if (const size_t q = ref.find('?'); q != std::string::npos) {
        query = ref.substr(q);
        ref.erase(q);
    }
    // An empty reference, or one with only a fragment, gives the base's path and query; "?y=2"
    // keeps the path and replaces the query.
    if (ref.empty()) {
        path = basePath;
        if (query.empty()) {
            const size_t q = base.target.find('?');
            query = q == std::string::npos ? "" : base.target.substr(q);
        }
    } else if (ref.front() == '/') {
        path = ref;
    } else {
        // Against "/a/b?x=1", the reference "../c?y=2" gives "/a/../c" here and "/c?y=2" in the
        // end.
        path = basePath.substr(0, basePath.rfind('/') + 1) + ref;
    }
    HttpUrl url = base;
    url.target = removeDotSegments(path) + query;
    return url;
}

} // namespace zentrova
