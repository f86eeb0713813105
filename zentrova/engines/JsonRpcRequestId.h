#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace zentrova {

class FlatRequest;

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

// What a request's document costs as the budget counts it: every value a slot in its container,
// every container, text and object member its heap storage, close to what the allocator hands
// out. No text costs more than kMaxCostPerRequestByte per byte of it (a container opened and
// closed in two bytes); a run of small numbers costs 16 per byte, of empty objects or one-number
// arrays 32.
inline constexpr std::size_t kMaxCostPerRequestByte = 48;
std::size_t requestValueCost(const std::string& request);

// One pass over a request: the document, as nlohmann::json::parse gives it (and throwing its
// parse_error alike), the text of its top-level "id" as findRequestIdText gives it, and how deep
// its containers nest (a top-level object or array is 1, a scalar 0). Refused while parsing, before
// the rest is built: nesting beyond kMaxJsonDepth (std::invalid_argument "JSON nesting too deep")
// and, when `budget` is not 0, a document that would cost more than `budget` bytes
// (RequestTooLarge).
struct ParsedRequest {
    nlohmann::json document;
    std::optional<std::string> idText;
    std::size_t depth = 0;
};
ParsedRequest parseRequest(const std::string& request, std::size_t budget);

// The document of the value at `index` of a flat request (an object with its members), as the
// general parser builds it from the same text.
nlohmann::json flatValueDocument(const FlatRequest& request, std::size_t index);

} // namespace zentrova
