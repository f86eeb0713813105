#include <zentrova/core/UrlRedaction.h>

#include <array>
#include <string_view>

namespace zentrova {

namespace {

constexpr const char* kRedacted = "[redacted]";
constexpr std::array<std::string_view, 5> kSecretWords{"token", "key", "secret", "password", "auth"};

// The name as a server would read it ("%74oken" and "Token" are "token"), in lower case.
std::string decodedLowerName(std::string_view name) {
    std::string out = percentDecoded(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool namesASecret(std::string_view name) {
    const std::string lower = decodedLowerName(name);
    for (const std::string_view word : kSecretWords)
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// "scheme://user:password@host...": the password goes. Only the authority is looked at, so an
// "@" in a path or a query is left alone.
std::string withoutPassword(const std::string& url, std::size_t end) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme >= end)
        return url.substr(0, end);
    const std::size_t authority = scheme + 3;
    std::size_t authorityEnd = url.find('/', authority);
    if (authorityEnd == std::string::npos || authorityEnd > end)
        authorityEnd = end;
    const std::size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authority)
        return url.substr(0, end);
    const std::size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at)
        return url.substr(0, end);
    return url.substr(0, colon + 1) + kRedacted + url.substr(at, end - at);
}

} // namespace

std::string percentDecoded(std::string_view text) {
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string redactUrlSecrets(const std::string& url) {
    const std::size_t parameters = url.find_first_of("?#");
    std::string out = withoutPassword(url, parameters == std::string::npos ? url.size() : parameters);
    if (parameters == std::string::npos)
        return out;
    out += url[parameters];
    std::size_t start = parameters + 1;
    for (;;) {
        std::size_t end = url.find_first_of("&;#", start);
        if (end == std::string::npos)
            end = url.size();
        const std::string_view parameter(url.data() + start, end - start);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && namesASecret(parameter.substr(0, equals))) {
            out.append(parameter.substr(0, equals + 1));
            out += kRedacted;
        } else {
            out.append(parameter);
        }
        if (end == url.size())
            break;
        out += url[end];
        start = end + 1;
    }
    return out;
}

} // namespace zentrova
