/*
 * Decides from a request's headers and target whether it is admitted, and builds the refusing
 * answer when it is not. The constructor reduces the listen host and the hosts of the allowed
 * origins to one normal form, lower-case names and canonical address texts, and the Host check
 * later brings each request's host to that same form before looking it up. check() runs the
 * origin, host and token tests in that order and stops at the first refusal. A configured token
 * takes the place of the Host test. Nothing is written after construction.
 */
#include <zentrova/network/http/RequestAccess.h>

#include <zentrova/core/UrlRedaction.h>
#include <zentrova/platform/linux/HttpSyntax.h>

#include <asio/ip/address.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string_view>
#include <vector>

namespace zentrova::http {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return HttpSyntax::equalsIgnoringCase(a, b);
}

// The result is a view into the caller's text, so the request must outlive what headerValues()
// returns.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The values of every header of that name, whatever its case: a peer may send "Origin" and
// "origin" both, and each must pass.
std::vector<std::string_view> headerValues(const HttpRequest& request, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : request.headers)
        if (equalsIgnoringCase(key, name))
            values.push_back(trimmed(value));
    return values;
}

// True for empty text as well, so hostName() accepts "host:" with nothing after the colon.
bool allDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// An address literal in one canonical text ("0:0::1" and "::1" alike), or "" for a name.
std::string canonicalAddress(const std::string& text) {
    // With the error_code overload a text that is no address is an ordinary result, not an
    // exception.
    std::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    return ec ? std::string() : address.to_string();
}

// The host a name in a Host header or an origin stands for: lower case, brackets of an IPv6
// literal and one trailing dot removed; "" when the text is not "host", "host:port" or
// "[v6]:port".
std::string hostName(std::string_view authority) {
    // For example "[::1]:8080" gives name "::1" and rest ":8080", and "App.Example.:80" gives
    // "app.example". A bare "::1" fails here, because its first colon is followed by ":1", which
    // is not all digits.
    std::string_view name;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        name = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !allDigits(rest.substr(1))))
            return {};
    } else {
        const std::size_t colon = authority.find(':');
        name = authority.substr(0, colon);
        if (colon != std::string_view::npos && !allDigits(authority.substr(colon + 1)))
            return {}; // a second colon, or a port that is not one
    }
    std::string out;
    for (const char c : name)
        out.push_back(lower(c));
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

// Comparing the canonical text lets other spellings count too: "0:0::0" becomes "::".
bool isWildcard(const std::string& host) {
    return host.empty() || host == "*" || canonicalAddress(host) == "0.0.0.0" || canonicalAddress(host) == "::";
}

// The values of the "token" parameters of a target's query string.
std::vector<std::string> queryTokens(const std::string& target) {
    std::vector<std::string> tokens;
    const std::size_t query = target.find('?');
    if (query == std::string::npos)
        return tokens;
    // A target ending in "?" or "&" makes one last pass with an empty parameter. After the last
    // parameter, start becomes size + 1, which ends the loop.
    std::size_t start = query + 1;
    while (start <= target.size()) {
        std::size_t end = target.find('&', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string_view parameter(target.data() + start, end - start);
        // Searching backwards from position 0 tests the prefix alone, so "mytoken=x" does not
        // count. The name is matched in exact case.
        if (parameter.rfind("token=", 0) == 0)
            tokens.push_back(percentDecoded(parameter.substr(6)));
        start = end + 1;
    }
    return tokens;
}

} // namespace

// The set is filled through one lambda so that its entries have the form hostNameAllowed() looks
// up; a name stored in another spelling would never be found.
RequestAccess::RequestAccess(Settings settings) : settings_(std::move(settings)) {
    auto allow = [this](const std::string& name) {
        if (name.empty())
            return;
        const std::string address = canonicalAddress(name);
        allowedHostNames_.insert(address.empty() ? name : address);
    };
    allow("localhost");
    anyAddressLiteral_ = isWildcard(settings_.listenHost);
    // On a wildcard listen host no entry is added for it; anyAddressLiteral_ then admits address
    // literals without a lookup.
    if (!anyAddressLiteral_) {
        // As given to the server: a name, or an address literal without brackets.
        const std::string address = canonicalAddress(settings_.listenHost);
        // The address is tried first because hostName() answers "" for an IPv6 literal without
        // brackets.
        allow(address.empty() ? hostName(settings_.listenHost) : address);
    }
    // An entry without "://", such as "*", gives an empty host, which allow() drops.
    for (const std::string& origin : settings_.allowedOrigins)
        allow(originHost(origin));
}

std::string RequestAccess::originHost(const std::string& origin) {
    const std::size_t scheme = origin.find("://");
    if (scheme == std::string::npos)
        return {};
    std::string_view authority(origin);
    authority.remove_prefix(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return hostName(authority);
}

bool RequestAccess::sameSecret(const std::string& given, const std::string& expected) {
    // Digests of both, compared whole: neither the length nor the first differing byte shows in
    // the time taken.
    unsigned char a[EVP_MAX_MD_SIZE];
    unsigned char b[EVP_MAX_MD_SIZE];
    unsigned int aLength = 0;
    unsigned int bLength = 0;
    // A digest that cannot be computed counts as a mismatch, so the token is refused.
    if (EVP_Digest(given.data(), given.size(), a, &aLength, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(expected.data(), expected.size(), b, &bLength, EVP_sha256(), nullptr) != 1 || aLength != bLength)
        return false;
    return CRYPTO_memcmp(a, b, aLength) == 0;
}

bool RequestAccess::originAdmitted(const HttpRequest& request) const {
    const auto& origins = settings_.allowedOrigins;
    if (origins.count("*") != 0)
        return true;
    if (!settings_.strictOrigins && origins.empty())
        return true;
    // Without an Origin header the loop has nothing to check and the request passes. With several,
    // one value outside the set refuses it. The comparison is exact, so case and port must agree
    // with the configured text.
    for (const std::string_view origin : headerValues(request, "Origin"))
        if (origins.count(std::string(origin)) == 0)
            return false;
    return true;
}

// Expects a name already normalised by hostName(). The empty text it gives for a malformed header
// is refused before any lookup.
bool RequestAccess::hostNameAllowed(const std::string& name) const {
    if (name.empty())
        return false;
    const std::string address = canonicalAddress(name);
    if (!address.empty() && anyAddressLiteral_)
        return true; // an address cannot be rebound; every interface's address names this server
    return allowedHostNames_.count(address.empty() ? name : address) != 0;
}

bool RequestAccess::hostAdmitted(const HttpRequest& request) const {
    // A configured token switches this test off even when checkHost is true.
    if (!settings_.checkHost || !settings_.token.empty())
        return true;
    const auto hosts = headerValues(request, "Host");
    // A request with no Host header, or with two, is refused: with two it would be unclear which
    // one names the server.
    return hosts.size() == 1 && hostNameAllowed(hostName(hosts.front()));
}

bool RequestAccess::tokenPresented(const HttpRequest& request, bool acceptQueryToken) const {
    if (settings_.token.empty())
        return true;
    // A wrong query token does not refuse by itself; the Authorization headers are still tried.
    if (acceptQueryToken)
        for (const std::string& token : queryTokens(request.path))
            if (sameSecret(token, settings_.token))
                return true;
    // The trailing blank belongs to the prefix, so "Bearerabc" is no match, while further blanks
    // before the token are trimmed below.
    static constexpr std::string_view kScheme = "bearer ";
    for (const std::string_view authorization : headerValues(request, "Authorization")) {
        if (authorization.size() < kScheme.size() || !equalsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme))
            continue;
        if (sameSecret(std::string(trimmed(authorization.substr(kScheme.size()))), settings_.token))
            return true;
    }
    return false;
}

// The token comes last, so a page from a refused origin gets 403 whether or not its token is
// right.
std::optional<HttpResponse> RequestAccess::check(const HttpRequest& request, Token token) const {
    if (!originAdmitted(request))
        return HttpResponse::plainText(403, "Forbidden", "403 Forbidden - Origin not allowed");
    if (!hostAdmitted(request))
        return HttpResponse::plainText(403, "Forbidden", "403 Forbidden - Host not allowed");
    if (token != Token::NotChecked && !tokenPresented(request, token == Token::HeaderOrQuery)) {
        HttpResponse response = HttpResponse::plainText(401, "Unauthorized", "401 Unauthorized");
        response.headers["WWW-Authenticate"] = "Bearer";
        return response;
    }
    return std::nullopt;
}

} // namespace zentrova::http
