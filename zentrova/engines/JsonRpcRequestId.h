#pragma once

#include <optional>
#include <string>

namespace zentrova {

// The JSON text of the top-level "id" member of a request object, as sent: numbers keep their
// own digits (a 30-digit id or 0.1 stays exactly what the client wrote), texts are re-escaped to
// the same value, other values are written compactly. No value when the text is not a JSON
// object or has no "id"; with repeated "id" members the last one counts.
std::optional<std::string> findRequestIdText(const std::string& request);

} // namespace zentrova
