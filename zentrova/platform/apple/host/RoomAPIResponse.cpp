/*
 * Decodes a room answer in one pass: the body is parsed, the required texts are read, then each
 * optional part is filled if present. The helpers report a bad field by throwing, so a caller gets
 * a complete response or none.
 */
#include <zentrova/platform/apple/host/RoomAPIResponse.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace zentrova {
namespace {

using Json = nlohmann::json;

// The reference points into the parsed tree and is valid only while that tree lives. A null value
// counts as missing.
const Json& member(const Json& object, const char* key, const char* where) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        throw std::invalid_argument(std::string("No value associated with key \"") + key + "\" in " + where + ".");
    return *found;
}

std::string text(const Json& object, const char* key, const char* where) {
    const Json& value = member(object, key, where);
    if (!value.is_string())
        throw std::invalid_argument(std::string("Expected to decode String for key \"") + key + "\" in " + where + ".");
    return value.get<std::string>();
}

// An optional object: absent when missing or null, else it must be an object.
const Json* optionalObject(const Json& object, const char* key) {
    // Absence is accepted only for the whole object: {"agora":null} decodes without an Agora part,
    // while {"agora":{}} throws because its "token" is missing.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    if (!found->is_object())
        throw std::invalid_argument(std::string("Expected to decode a keyed container for key \"") + key + "\".");
    return &*found;
}

} // namespace

RoomAPIResponse RoomAPIResponse::decode(const std::string& body) {
    Json root;
    try {
        root = Json::parse(body);
    } catch (const Json::parse_error& e) {
        // Parse errors are rethrown as the one exception type that decode promises.
        throw std::invalid_argument(std::string("The given data was not valid JSON: ") + e.what());
    }
    if (!root.is_object())
        throw std::invalid_argument("Expected to decode a keyed container at the top level.");
    RoomAPIResponse response;
    response.uid = text(root, "_id", "the room");
    response.name = text(root, "name", "the room");
    response.appId = text(root, "appId", "the room");
    if (const Json* part = optionalObject(root, "opentok"))
        response.opentok = RoomOpentokAPIResponse{text(*part, "apiKey", "opentok"), text(*part, "sessionId", "opentok"),
                                                  text(*part, "token", "opentok")};
    if (const Json* part = optionalObject(root, "agora")) {
        // Filled member by member because a type with virtual functions is no aggregate and cannot
        // take a braced list of its fields.
        RoomAgoraAPIResponse agora;
        agora.tokenText = text(*part, "token", "agora");
        response.agora = std::move(agora);
    }
    return response;
}

} // namespace zentrova
