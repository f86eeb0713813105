#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zentrova {

// The credentials of an OpenTok room.
class OpenTokRoomResponse {
public:
    virtual ~OpenTokRoomResponse() = default;
    virtual std::string apiKey() const = 0;
    virtual std::string sessionId() const = 0;
    virtual std::string token() const = 0;
};

// The credentials of an Agora room.
class AgoraRoomResponse {
public:
    virtual ~AgoraRoomResponse() = default;
    virtual std::string token() const = 0;
};

// Success with a value, or failure with an error (never both, never neither).
template <typename T>
struct RoomResult {
    std::shared_ptr<const T> value;
    std::shared_ptr<sim::NSError> error;

    bool isSuccess() const { return error == nullptr; }
    static RoomResult success(std::shared_ptr<const T> value) { return {std::move(value), nullptr}; }
    static RoomResult failure(std::shared_ptr<sim::NSError> error) { return {nullptr, std::move(error)}; }
};

// A rooms web service: asks for a room by its ID and optional password and answers its
// credentials for one real-time communication service through a completion called exactly once.
class RoomAPI {
public:
    template <typename T>
    using Completion = std::function<void(const RoomResult<T>& result)>;

    virtual ~RoomAPI() = default;
    virtual void openTokRoom(const std::string& roomID, const std::optional<std::string>& password,
                             Completion<OpenTokRoomResponse> completion) const = 0;
    virtual void agoraRoom(const std::string& roomID, const std::optional<std::string>& password,
                           Completion<AgoraRoomResponse> completion) const = 0;
};

} // namespace zentrova
