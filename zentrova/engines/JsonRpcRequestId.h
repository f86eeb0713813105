#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace zentrova {

// The JSON text of the top-level "id" member of a request object, as sent: numbers keep their
// own digits (a 30-digit id or 0.1 stays exactly what the client wrote), texts are re-escaped to
// the same value, other values are written compactly. No value when the text is not a JSON
// object or has no "id"; with repeated "id" members the last one counts.
std::optional<std::string> findRequestIdText(const std::string& request);

// One pass over a request: the document, as nlohmann::json::parse gives it (and throwing its
// parse_error alike), the text of its top-level "id" as findRequestIdText gives it, and how deep
// its containers nest (a top-level object or array is 1, a scalar 0).
struct ParsedRequest {
    nlohmann::json document;
    std::optional<std::string> idText;
    std::size_t depth = 0;
};
ParsedRequest parseRequest(const std::string& request);

} // namespace zentrova
