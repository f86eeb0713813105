#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace zentrova {

// The JSON text of the top-level "id" member of a request object, as sent: numbers keep their
// own digits (a 30-digit id or 0.1 stays exactly what the client wrote), texts are re-escaped to
// the same value, other values are written compactly. No value when the text is not a JSON
// object or has no "id"; with repeated "id" members the last one counts.
std::optional<std::string> findRequestIdText(const std::string& request);

// A request whose document would need more memory than its budget allows.
struct RequestTooLarge : std::length_error {
    explicit RequestTooLarge(std::size_t budget);
    std::size_t budgetBytes;
};

// What the document of a request of that many bytes may cost: one and a half times its size, at
// least kMinRequestMemoryBudget. The values the request's call is made with cost about as much
// again, so a request holds about four times its size at most, its own text included.
inline constexpr std::size_t kMinRequestMemoryBudget = 256 * 1024;
std::size_t requestMemoryBudget(std::size_t requestBytes);

// One pass over a request: the document, as nlohmann::json::parse gives it (and throwing its
// parse_error alike), the text of its top-level "id" as findRequestIdText gives it, and how deep
// its containers nest (a top-level object or array is 1, a scalar 0). Refused while parsing, before
// the rest is built: nesting beyond kMaxJsonDepth (std::invalid_argument "JSON nesting too deep")
// and a document beyond requestMemoryBudget (RequestTooLarge).
struct ParsedRequest {
    nlohmann::json document;
    std::optional<std::string> idText;
    std::size_t depth = 0;
};
ParsedRequest parseRequest(const std::string& request);

} // namespace zentrova
