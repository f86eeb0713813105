/*
 * Converts between request method names and enum values through one table, using a value's number
 * as its index.
 */
#include <zentrova/network/http/HttpMethod.h>

#include <array>

namespace zentrova::http {

namespace {

// The order must follow the enum's numbers, since both functions cast between index and value.
constexpr std::array<const char*, 7> kNames = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"};
constexpr uint8_t kUnknown = 7;

} // namespace

std::string httpMethodToString(HttpMethod method) {
    const auto index = static_cast<std::size_t>(method);
    return index < kNames.size() ? kNames[index] : "UNKNOWN";
}

HttpMethod methodStringToHttpMethod(const std::string& text) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (text == kNames[i])
            return static_cast<HttpMethod>(i);
    return static_cast<HttpMethod>(kUnknown);
}

} // namespace zentrova::http
