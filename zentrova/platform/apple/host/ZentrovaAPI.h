#pragma once

#include <zentrova/platform/apple/host/RoomAPI.h>
#include <zentrova/platform/apple/host/RoomAPIResponse.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::sim {
class URLSession;
}

namespace zentrova {

// The client of the rooms web service: one POST of a JSON request to <base URL>/rooms per call,
// identifying the application with the SDK's "appID" and "appSecret", answered through the
// completion exactly once.
//
// Safety: credentials are only sent over https, or over plain http to this machine (127.0.0.0/8,
// ::1, "localhost"); any other URL fails with serverError("Refusing to send credentials over
// insecure URL: <url>") and nothing is sent; a URL that does not parse fails with
// serverError("Invalid URL: <text>"). Answers above 1 MiB fail with the session's "too large"
// error. The secret is never logged.
//
// Threads: calls from any thread; the completion runs on the session's callback queue, except
// that the URL and encoding refusals are reported on the calling thread before the call returns.
class ZentrovaAPI : public RoomAPI {
public:
    static constexpr uint64_t kMaximumResponseLength = 1024 * 1024;
    static constexpr double kTimeoutSeconds = 5.0;

    // The shared URL session and the SDK's base URL (read at each call).
    ZentrovaAPI();
    // A session and base URL of the caller's choice (a null session means the shared one).
    ZentrovaAPI(std::shared_ptr<sim::URLSession> session, std::string baseURL);

    // Type "tokbox"; the whole room as the credentials. A room without "opentok" fails with
    // serverError("Room is missing opentok credentials").
    void openTokRoom(const std::string& roomID, const std::optional<std::string>& password,
                     Completion<OpenTokRoomResponse> completion) const override;
    // Type "agora"; the room's "agora" part. A room without it fails with
    // serverError("Room is missing agora token").
    void agoraRoom(const std::string& roomID, const std::optional<std::string>& password,
                   Completion<AgoraRoomResponse> completion) const override;

    // What both build on: the decoded room, or the failure, passed through unchanged.
    void room(const std::string& roomID, const std::optional<std::string>& password, const std::string& type,
              Completion<RoomAPIResponse> completion) const;

    // Whether credentials may go to this URL text (see above); also false when it does not parse.
    static bool isSafeDestination(const std::string& url);

private:
    std::shared_ptr<sim::URLSession> session_;
    std::optional<std::string> baseURL_;
};

} // namespace zentrova
