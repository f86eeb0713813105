#pragma once

#include <optional>
#include <string>

namespace zentrova {

// The body of a room request. Encoded as one JSON object with the keys "name", "password" (only
// when a password is given, an empty one included), "appId", "appSecret" and "type", in that order.
struct RoomAPIRequest {
    std::string name;
    std::optional<std::string> password;
    std::string appId;
    std::string appSecret;
    std::string type;

    // The JSON text. Throws std::invalid_argument when a text is not valid UTF-8 (it cannot be
    // written as JSON).
    std::string encode() const;
};

} // namespace zentrova
