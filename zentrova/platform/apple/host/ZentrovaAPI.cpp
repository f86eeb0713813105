/*
 * Requests rooms from the rooms web service and hands the outcome to a completion callback. The
 * two public room calls go through one shared request method, which checks the destination,
 * encodes the body with the SDK's credentials, sends it and decodes the reply. Each then checks
 * that the reply holds the part its provider needs. Failures of every stage, from a bad URL to an
 * unreadable reply, reach the caller as an error in the result.
 */
#include <zentrova/platform/apple/host/ZentrovaAPI.h>

#include <zentrova/platform/apple/host/RoomAPIRequest.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/apple/host/ZVZentrovaSDK.h>
#include <zentrova/platform/apple/host/ZentrovaAPIError.h>
#include <zentrova/platform/sim/foundation/NSString.h>
#include <zentrova/platform/sim/net/URLSession.h>

#include <arpa/inet.h>

#include <stdexcept>

namespace zentrova {
namespace {

// Codes used in the Cocoa error domain: 4864 when a reply cannot be decoded, 4866 when a request
// cannot be encoded.
constexpr int64_t kCoderReadCorruptError = 4864;
constexpr int64_t kCoderInvalidValueError = 4866;

std::shared_ptr<sim::NSError> coderError(int64_t code, const std::string& description, const std::string& detail) {
    auto userInfo = sim::NSDictionary::withTextKeys({
        {sim::NSLocalizedDescriptionKey, sim::NSString::make(description)},
        // The decoder's reason may quote the bytes it choked on; only valid text goes in.
        {"NSDebugDescription", sim::NSString::make(sim::NSString::isValidUTF8(detail) ? detail : "The data is not valid UTF-8.")},
    });
    return sim::NSError::make(sim::NSCocoaErrorDomain, code, userInfo);
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1")
        return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace

// Leaves session and base URL unset; room() then takes the shared session and the SDK's URL anew
// for each request.
ZentrovaAPI::ZentrovaAPI() = default;

ZentrovaAPI::ZentrovaAPI(std::shared_ptr<sim::URLSession> session, std::string baseURL)
    : session_(std::move(session)), baseURL_(std::move(baseURL)) {}

// Accepts https to any host, but plain http only to this machine, where the traffic does not cross
// a network. Text that does not parse as a URL is refused.
bool ZentrovaAPI::isSafeDestination(const std::string& url) {
    const auto parsed = sim::NSURL::URLWithString(url);
    if (parsed == nullptr)
        return false;
    return parsed->scheme() == "https" || (parsed->scheme() == "http" && isLoopbackHost(parsed->host()));
}

// Failures found before sending call completion on the calling thread, before this method returns.
// Later outcomes arrive through the session's callback, so callers must cope with both.
void ZentrovaAPI::room(const std::string& roomID, const std::optional<std::string>& password, const std::string& type,
                       Completion<RoomAPIResponse> completion) const {
    using Result = RoomResult<RoomAPIResponse>;
    const std::string appID = ZVZentrovaSDK::appID();
    const std::string appSecret = ZVZentrovaSDK::appSecret();
    const std::string target = (baseURL_ ? *baseURL_ : ZVZentrovaSDK::apiUrl()) + "/rooms";

    // Parsed separately from the check below, which also refuses malformed text, so that a
    // malformed URL gets its own message.
    const auto url = sim::NSURL::URLWithString(target);
    if (url == nullptr)
        return completion(Result::failure(ZentrovaAPIError::serverError("Invalid URL: " + target)));
    // This must stay ahead of building and sending the request, because the body carries the app
    // ID and secret.
    if (!isSafeDestination(target))
        return completion(
            Result::failure(ZentrovaAPIError::serverError("Refusing to send credentials over insecure URL: " + target)));

    auto request = sim::NSURLRequest::requestWithURL(url);
    request->HTTPMethod = "POST";
    request->cachePolicy = sim::NSURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
    request->timeoutInterval = kTimeoutSeconds;
    request->maximumResponseLength = kMaximumResponseLength;
    request->setValueForHTTPHeaderField("application/json", "Content-Type");
    // encode() reports unusable input by throwing; the exception is turned into a failed result
    // here, and nothing is sent.
    try {
        request->HTTPBody = sim::NSData::make(RoomAPIRequest{roomID, password, appID, appSecret, type}.encode());
    } catch (const std::invalid_argument& e) {
        return completion(Result::failure(
            coderError(kCoderInvalidValueError, "The data couldn't be written because it isn't in the correct format.", e.what())));
    }

    ZVLogger::debug("RoomAPIRequest: Sending to API");
    auto session = session_ != nullptr ? session_ : sim::URLSession::shared();
    // The callback owns the completion and does not capture this, so the ZentrovaAPI object may be
    // destroyed while the request is under way.
    auto task = session->dataTaskWithRequest(
        request, [completion = std::move(completion)](const std::shared_ptr<sim::NSData>& data,
                                                      const std::shared_ptr<sim::NSHTTPURLResponse>&,
                                                      const std::shared_ptr<sim::NSError>& error) {
            ZVLogger::debug("RoomAPIRequest: Received response from API");
            // A transport error is handled first, since there may then be no data to decode.
            if (error != nullptr)
                return completion(Result::failure(error));
            // The status is not looked at: the body alone decides.
            const std::string body = data != nullptr ? data->toString() : std::string();
            // Missing data is treated as an empty body and goes through the same decoding.
            try {
                return completion(Result::success(std::make_shared<const RoomAPIResponse>(RoomAPIResponse::decode(body))));
            } catch (const std::invalid_argument& e) {
                // A body that does not decode but is readable text becomes the error message
                // itself, so a plain-text reply from the server reaches the caller word for word.
                // Bytes that are not UTF-8 cannot be shown and give the generic read error
                // instead.
                if (sim::NSString::isValidUTF8(body))
                    return completion(Result::failure(ZentrovaAPIError::serverError(body)));
                return completion(Result::failure(coderError(
                    kCoderReadCorruptError, "The data couldn't be read because it isn't in the correct format.", e.what())));
            }
        });
    // A URLSession task is created suspended; without this call nothing is sent and completion
    // never runs.
    task->resume();
}

// Asks for a room of type "tokbox" and passes a failure on unchanged. A decoded reply still counts
// as a failure when its opentok part is absent; otherwise the whole room is handed on, not just
// that part.
void ZentrovaAPI::openTokRoom(const std::string& roomID, const std::optional<std::string>& password,
                              Completion<OpenTokRoomResponse> completion) const {
    room(roomID, password, "tokbox", [completion = std::move(completion)](const RoomResult<RoomAPIResponse>& result) {
        if (!result.isSuccess())
            return completion(RoomResult<OpenTokRoomResponse>::failure(result.error));
        if (!result.value->opentok)
            return completion(RoomResult<OpenTokRoomResponse>::failure(
                ZentrovaAPIError::serverError("Room is missing opentok credentials")));
        completion(RoomResult<OpenTokRoomResponse>::success(result.value));
    });
}

// Works like openTokRoom with type "agora", but the caller receives a pointer to the agora part
// alone. The aliasing shared_ptr constructor points at that member while sharing ownership of the
// room, so nothing is copied.
void ZentrovaAPI::agoraRoom(const std::string& roomID, const std::optional<std::string>& password,
                            Completion<AgoraRoomResponse> completion) const {
    room(roomID, password, "agora", [completion = std::move(completion)](const RoomResult<RoomAPIResponse>& result) {
        if (!result.isSuccess())
            return completion(RoomResult<AgoraRoomResponse>::failure(result.error));
        if (!result.value->agora)
            return completion(RoomResult<AgoraRoomResponse>::failure(ZentrovaAPIError::serverError("Room is missing agora token")));
        // The agora part lives as long as the room that holds it.
        completion(RoomResult<AgoraRoomResponse>::success(
            std::shared_ptr<const AgoraRoomResponse>(result.value, &*result.value->agora)));
    });
}

} // namespace zentrova
