/*
 * Byte-level checks and a first-match field lookup on which the response parser's head and framing
 * rules rest; bytes are taken as unsigned char, because the character functions are undefined for
 * other negative values.
 */
#include <zentrova/platform/linux/HttpSyntax.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zentrova {

bool HttpSyntax::equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, because std::equal reads as many bytes of b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool HttpSyntax::isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        // strchr finds the terminator for a zero byte, so that one is ruled out first.
        return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    });
}

bool HttpSyntax::isFieldValue(std::string_view text) {
    // Bytes above 0x7f pass.
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::optional<std::string> HttpSyntax::findField(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

} // namespace zentrova
