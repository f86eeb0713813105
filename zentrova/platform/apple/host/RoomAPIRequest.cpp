#include <zentrova/platform/apple/host/RoomAPIRequest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace zentrova {

std::string RoomAPIRequest::encode() const {
    nlohmann::ordered_json body;
    body["name"] = name;
    if (password)
        body["password"] = *password;
    body["appId"] = appId;
    body["appSecret"] = appSecret;
    body["type"] = type;
    try {
        return body.dump();
    } catch (const nlohmann::json::type_error& e) {
        // Only texts that are not UTF-8 fail here; the message names no value, so no secret leaks.
        throw std::invalid_argument(std::string("The request could not be encoded: ") + e.what());
    }
}

} // namespace zentrova
