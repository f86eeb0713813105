/*
 * Turns text into an immutable URL object or null: character and scheme checks come first, then
 * HttpUrl parses http and https texts to find the host. Equality rests on the original text, not
 * on the parsed parts.
 */
#include <zentrova/platform/sim/net/NSURL.h>

#include <zentrova/platform/linux/HttpUrl.h>

#include <algorithm>
#include <cctype>

namespace zentrova::sim {

NSURL::NSURL(std::string text, std::string scheme, std::string host)
    : text_(std::move(text)), scheme_(std::move(scheme)), host_(std::move(host)) {}

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& text) {
    // The unsigned parameter matters: as signed chars, bytes from 0x80 up would be negative and
    // count as control characters.
    if (text.empty() || std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return nullptr;
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return nullptr;
    std::string scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return nullptr;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "http" || scheme == "https") {
        const auto parsed = HttpUrl::parse(text);
        if (!parsed)
            return nullptr;
        return std::make_shared<NSURL>(text, scheme, parsed->host);
    }
    return std::make_shared<NSURL>(text, scheme, "");
}

bool NSURL::isEqual(const NSObject& other) const {
    const auto* url = dynamic_cast<const NSURL*>(&other);
    return url != nullptr && url->text_ == text_;
}

} // namespace zentrova::sim
