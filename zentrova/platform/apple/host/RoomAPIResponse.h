#pragma once

#include <zentrova/platform/apple/host/RoomAPI.h>

#include <optional>
#include <string>

namespace zentrova {

// The OpenTok part of a room: "apiKey", "sessionId", "token".
struct RoomOpentokAPIResponse {
    std::string apiKey;
    std::string sessionId;
    std::string token;
};

// The Agora part of a room: "token".
struct RoomAgoraAPIResponse : AgoraRoomResponse {
    std::string tokenText;

    std::string token() const override { return tokenText; }
};

// A room as the service answers it: "_id", "name" and "appId" (texts, required), and the optional
// objects "opentok" and "agora"; other keys are ignored, a null optional object is absent.
struct RoomAPIResponse : OpenTokRoomResponse {
    std::string uid;
    std::string name;
    std::string appId;
    std::optional<RoomOpentokAPIResponse> opentok;
    std::optional<RoomAgoraAPIResponse> agora;

    // The opentok part's texts; empty when there is none (ZentrovaAPI refuses such an answer).
    std::string apiKey() const override { return opentok ? opentok->apiKey : std::string(); }
    std::string sessionId() const override { return opentok ? opentok->sessionId : std::string(); }
    std::string token() const override { return opentok ? opentok->token : std::string(); }

    // Decodes a body. Throws std::invalid_argument with the decoder's reason when the bytes are not
    // JSON, not an object, or lack a required key or hold one of the wrong kind.
    static RoomAPIResponse decode(const std::string& body);
};

} // namespace zentrova
