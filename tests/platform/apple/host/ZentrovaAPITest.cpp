/*
 * Runs the rooms API against a local test server and checks both what the caller is told and what
 * the server received. A Waiter's completion runs on whichever thread reports the result, copies
 * that result into an Outcome under a mutex and wakes the test thread, which compares the Outcome
 * with what it expects. The app id and secret are process-wide, so the table test sets them in a
 * process of its own before its first call. The remaining tests cover the time-out, the rule for
 * destinations and the error type.
 */
#include <zentrova/platform/apple/host/ZVZentrovaSDK.h>
#include <zentrova/platform/apple/host/ZentrovaAPI.h>
#include <zentrova/platform/apple/host/ZentrovaAPIError.h>
#include <zentrova/platform/sim/net/NSURLError.h>
#include <zentrova/platform/sim/net/URLSession.h>

#include <tests/platform/apple/host/RoomsTestServer.h>
#include <tests/support/FreshProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zentrova {
namespace {

using sim::NSURLErrorDomain;

// What one call ended with.
struct Outcome {
    // Still 0 when wait() gives up, which is how a test tells a missing answer from a failure.
    int calls = 0;
    bool sameThreadAsCaller = false;
    bool success = false;
    std::string apiKey, sessionId, token;
    std::string domain;
    int64_t code = 0;
    // No value means the error was not a server error. An empty string is a real message: the
    // "empty body" row expects exactly that.
    std::optional<std::string> serverMessage;
};

// Collects one call's completions and lets the test wait for the first.
class Waiter {
public:
    // Call this on the thread that starts the request: the caller's id is captured when the
    // completion is made, not when it runs. The lambda holds a plain pointer to this Waiter, and
    // `read` copies the fields of interest out of a successful value.
    template <typename T>
    RoomAPI::Completion<T> completion(std::function<void(const T&, Outcome&)> read) {
        return [this, read, caller = std::this_thread::get_id()](const RoomResult<T>& result) {
            // The completion may run on the session's queue while the test thread is inside
            // wait(), so each access to outcome_ happens under this lock.
            std::lock_guard<std::mutex> lock(mutex_);
            ++outcome_.calls;
            outcome_.sameThreadAsCaller = std::this_thread::get_id() == caller;
            outcome_.success = result.isSuccess();
            if (result.isSuccess()) {
                // The value is read only on success and the error only on failure; the fields of
                // the other branch keep their defaults.
                read(*result.value, outcome_);
            } else {
                outcome_.domain = result.error->domain();
                outcome_.code = result.error->code();
                outcome_.serverMessage = ZentrovaAPIError::serverErrorMessage(*result.error);
            }
            // Comes last, so the woken thread finds every field written. As the lock is still
            // held, wait() cannot return, and the Waiter cannot go away, before notify_all has
            // finished.
            changed_.notify_all();
        };
    }
    // Returns a copy of the outcome once a completion has run or the time is up. The predicate
    // also covers a completion that ran before wait() was entered, as a refusal on the calling
    // thread does; without it that notification would be missed and the full time spent waiting.
    Outcome wait(double seconds = 10.0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return outcome_.calls > 0; });
        return outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Outcome outcome_;
};

enum class Call { OpenTok, Agora };

// Starts the call; the waiter outlives it.
void call(const ZentrovaAPI& api, Call kind, const std::optional<std::string>& password, Waiter& waiter) {
    // An OpenTok answer fills three fields, an Agora answer only the token, which is why
    // successful Agora rows expect an empty apiKey and sessionId.
    if (kind == Call::OpenTok)
        api.openTokRoom("room-7", password, waiter.completion<OpenTokRoomResponse>([](const OpenTokRoomResponse& r, Outcome& o) {
            o.apiKey = r.apiKey();
            o.sessionId = r.sessionId();
            o.token = r.token();
        }));
    else
        api.agoraRoom("room-7", password,
                      waiter.completion<AgoraRoomResponse>([](const AgoraRoomResponse& r, Outcome& o) { o.token = r.token(); }));
}

// Trust belongs to the session, so each set of accepted certificates needs a session of its own.
std::shared_ptr<sim::URLSession> sessionTrusting(const std::string& certificates) {
    sim::URLSessionConfiguration configuration;
    configuration.trustedCertificateFile = certificates;
    return sim::URLSession::sessionWithConfiguration(configuration);
}

TEST(ZentrovaAPITest, RequestsAndAnswersAsOneTable) {
    // The SDK's service settings are process-wide.
    if (!test::inFreshProcess())
        return;
    // Has to precede the calls: these two values are expected back in each request body below.
    ZVZentrovaSDK::initializeWithAppID("app-1", "s3cret");
    test::RoomsTestServer server;
    auto trusted = sessionTrusting(server.certificateA());
    // Trusts the second certificate too, so the "certificate for another host" row can fail only
    // over the host name and not over an unknown certificate.
    auto trustingBoth = sessionTrusting(server.bothCertificates());
    auto untrusting = sim::URLSession::sessionWithConfiguration({});

    struct Expected {
        bool success = false;
        std::string apiKey, sessionId, token;        // success
        std::string domain;                          // failure
        int64_t code = 0;
        std::optional<std::string> serverMessage;
    };
    auto ok = [](std::string apiKey, std::string sessionId, std::string token) {
        return Expected{true, std::move(apiKey), std::move(sessionId), std::move(token), "", 0, std::nullopt};
    };
    // Server errors share one domain and code 0, so the message is what tells these rows apart.
    // The trailing underscore keeps the name apart from the `server` object in this scope.
    auto server_ = [](std::string message) {
        return Expected{false, "", "", "", ZentrovaAPIError::kDomain, 0, std::move(message)};
    };
    auto urlError = [](int64_t code) { return Expected{false, "", "", "", NSURLErrorDomain, code, std::nullopt}; };
    const std::string openTokRoom = R"({"_id":"room-uid","name":"lobby","appId":"app-1","ignored":[1,2],)"
                                    R"("opentok":{"apiKey":"key-1","sessionId":"session-1","token":"token-1"}})";
    struct Case {
        const char* name;
        Call call;
        std::optional<std::string> password;
        std::string baseURL;
        std::shared_ptr<sim::URLSession> session;
        Expected expected;
        bool sent;  // whether the server must have received the request
    };
    // The body decides the result, not the HTTP status: a 500 carrying a valid room succeeds,
    // while a body that does not decode as a room becomes the error message whole. A room that
    // decodes but lacks the requested part gets a fixed message instead. Certificate failures end
    // the connection during the handshake, before a request is written, hence their `false` for
    // sent.
    const Case cases[] = {
        {"opentok success, no password", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "opentok"), trusted,
         ok("key-1", "session-1", "token-1"), true},
        {"agora success, empty password", Call::Agora, "", server.httpsA("127.0.0.1", "agora"), trusted,
         ok("", "", "agora-token"), true},
        {"host name, both parts, a password", Call::OpenTok, "pw", server.httpsA("localhost", "both"), trusted,
         ok("key-1", "session-1", "token-1"), true},
        {"agora part of a room with both", Call::Agora, "pw", server.httpsA("localhost", "both"), trusted,
         ok("", "", "agora-token"), true},
        {"missing appId: the whole body", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "noappid"), trusted,
         server_(R"({"_id":"room-uid","name":"lobby","opentok":{"apiKey":"key-1","sessionId":"session-1","token":"token-1"}})"),
         true},
        {"opentok part lacking sessionId", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "badopentok"), trusted,
         server_(R"({"_id":"room-uid","name":"lobby","appId":"app-1","ignored":[1,2],"opentok":{"apiKey":"key-1","token":"token-1"}})"),
         true},
        {"body not UTF-8: the decoder's error", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "nonutf8"), trusted,
         Expected{false, "", "", "", sim::NSCocoaErrorDomain, 4864, std::nullopt}, true},
        {"empty body", Call::Agora, std::nullopt, server.httpsA("127.0.0.1", "empty"), trusted, server_(""), true},
        {"an error page", Call::Agora, std::nullopt, server.httpsA("127.0.0.1", "error"), trusted,
         server_("Service Unavailable: try later"), true},
        {"agora call, room without agora", Call::Agora, std::nullopt, server.httpsA("127.0.0.1", "opentok"), trusted,
         server_("Room is missing agora token"), true},
        {"agora call, agora null", Call::Agora, std::nullopt, server.httpsA("127.0.0.1", "nullagora"), trusted,
         server_("Room is missing agora token"), true},
        {"opentok call, room without opentok", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "agora"), trusted,
         server_("Room is missing opentok credentials"), true},
        {"HTTP 500 with a valid room", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "status500"), trusted,
         ok("key-1", "session-1", "token-1"), true},
        {"chunked body", Call::Agora, std::nullopt, server.httpsA("127.0.0.1", "chunked"), trusted,
         ok("", "", "agora-token"), true},
        {"body above 1 MiB with a length", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "big"), trusted,
         urlError(sim::NSURLErrorDataLengthExceedsMaximum), true},
        {"body above 1 MiB, chunked", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "bigchunked"), trusted,
         urlError(sim::NSURLErrorDataLengthExceedsMaximum), true},
        {"unknown certificate", Call::OpenTok, std::nullopt, server.httpsA("127.0.0.1", "opentok"), untrusting,
         urlError(sim::NSURLErrorServerCertificateUntrusted), false},
        {"certificate for another host", Call::OpenTok, std::nullopt, server.httpsB("127.0.0.1", "opentok"), trustingBoth,
         urlError(sim::NSURLErrorServerCertificateUntrusted), false},
        {"plain http on 127.0.0.1", Call::OpenTok, std::nullopt, server.http("127.0.0.1", "opentok"), trusted,
         ok("key-1", "session-1", "token-1"), true},
        {"plain http on localhost", Call::Agora, std::nullopt, server.http("localhost", "agora"), trusted,
         ok("", "", "agora-token"), true},
        {"nothing listening", Call::OpenTok, std::nullopt, "http://127.0.0.1:1/x", trusted,
         urlError(sim::NSURLErrorCannotConnectToHost), false},
        {"plain http elsewhere", Call::OpenTok, std::nullopt, "http://192.0.2.1:1/x", trusted,
         server_("Refusing to send credentials over insecure URL: http://192.0.2.1:1/x/rooms"), false},
        {"another scheme", Call::Agora, std::nullopt, "ftp://127.0.0.1/x", trusted,
         server_("Refusing to send credentials over insecure URL: ftp://127.0.0.1/x/rooms"), false},
        {"not a URL", Call::Agora, std::nullopt, "https://exa mple.com", trusted,
         server_("Invalid URL: https://exa mple.com/rooms"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only this row's request to be counted below.
        server.clearRequests();
        ZentrovaAPI api(c.session, c.baseURL);
        Waiter waiter;
        call(api, c.call, c.password, waiter);
        const Outcome outcome = waiter.wait();
        // Without an answer the other fields would hold nothing but defaults, so the test stops
        // here instead of comparing them.
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.success, c.expected.success);
        if (c.expected.success) {
            EXPECT_EQ(outcome.apiKey, c.expected.apiKey);
            EXPECT_EQ(outcome.sessionId, c.expected.sessionId);
            EXPECT_EQ(outcome.token, c.expected.token);
        } else {
            EXPECT_EQ(outcome.domain, c.expected.domain);
            EXPECT_EQ(outcome.code, c.expected.code);
            EXPECT_EQ(outcome.serverMessage, c.expected.serverMessage);
        }
        // Refusals before sending are reported at once on the calling thread; the rest on the
        // session's queue.
        const bool refusedHere = c.expected.serverMessage &&
                                 (c.expected.serverMessage->rfind("Refusing", 0) == 0 || c.expected.serverMessage->rfind("Invalid URL", 0) == 0);
        // The ftp row's message starts with "Refusing", so its completion must have run on this
        // thread. The "empty body" row also has a message, but with neither prefix, so it must
        // have arrived on another thread.
        EXPECT_EQ(outcome.sameThreadAsCaller, refusedHere);

        // The outcome alone cannot show that the credentials stayed here, so for unsent rows the
        // server is asked as well and must have seen nothing.
        const auto received = server.requests(c.sent ? 1 : 0, c.sent ? 5000 : 100);
        ASSERT_EQ(received.size(), c.sent ? 1u : 0u);
        // With no request received there is no received[0] to look at.
        if (!c.sent)
            continue;
        EXPECT_EQ(received[0].method, "POST");
        EXPECT_EQ(received[0].contentType, "application/json");
        // The body is compared as text, so the order of the fields is part of the check.
        // ordered_json keeps them as inserted, where plain nlohmann::json would sort them by key.
        nlohmann::ordered_json expectedBody = {{"name", "room-7"}};
        // Tests for presence, not for content: the row with an empty password must send
        // "password":"", while a row with std::nullopt must leave the field out.
        if (c.password)
            expectedBody["password"] = *c.password;
        expectedBody["appId"] = "app-1";
        expectedBody["appSecret"] = "s3cret";
        expectedBody["type"] = c.call == Call::OpenTok ? "tokbox" : "agora";
        EXPECT_EQ(received[0].body, expectedBody.dump());
    }
}

// The "silent" path gives no answer, so only the API's own time limit can end this call.
TEST(ZentrovaAPITest, ASilentServiceTimesOutAfterFiveSeconds) {
    test::RoomsTestServer server;
    ZentrovaAPI api(sessionTrusting(server.certificateA()), server.httpsA("127.0.0.1", "silent"));
    Waiter waiter;
    // Taken before the call, so the measured time includes connecting. A steady clock is not moved
    // by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    call(api, Call::Agora, std::nullopt, waiter);
    // Longer than the 20 seconds allowed below, so a late time-out shows up as a wrong duration
    // and not as a missing answer.
    const Outcome outcome = waiter.wait(30.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.domain, NSURLErrorDomain);
    EXPECT_EQ(outcome.code, sim::NSURLErrorTimedOut);
    // A little under five, so that a small difference between the timers does not fail the test.
    EXPECT_GE(seconds, 4.9);
    // Five seconds, not the default minute; the rest is the connection and its TLS handshake, which
    // a loaded machine stretches (8.01 s once on two busy cores).
    EXPECT_LT(seconds, 20.0);
}

TEST(ZentrovaAPITest, OnlyHttpsOrThisMachineIsASafeDestination) {
    const std::pair<const char*, bool> cases[] = {
        {"https://rooms.example.com/rooms", true},   {"http://127.0.0.1:8080/rooms", true},
        {"http://127.255.0.3/rooms", true},          {"http://localhost/rooms", true},
        {"http://[::1]:80/rooms", true},             {"http://rooms.example.com/rooms", false},
        {"http://128.0.0.1/rooms", false},           {"http://localhost.example.com/rooms", false},
        {"ws://127.0.0.1/rooms", false},             {"not a url", false},
        {"https://", false},
    };
    for (const auto& [url, safe] : cases)
        EXPECT_EQ(ZentrovaAPI::isSafeDestination(url), safe) << url;
}

TEST(ZentrovaAPITest, AServerErrorDescribesItselfWithItsMessage) {
    const auto error = ZentrovaAPIError::serverError("Room is missing agora token");
    // Spelled out instead of using kDomain, so a change to the constant is noticed here.
    EXPECT_EQ(error->domain(), "ZentrovaAPIError");
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedDescription(), "Room is missing agora token");
    EXPECT_EQ(ZentrovaAPIError::serverErrorMessage(*error), "Room is missing agora token");
    // This error has code 0 too, so the code alone must not make it a server error.
    EXPECT_EQ(ZentrovaAPIError::serverErrorMessage(*sim::NSError::make("Other", 0)), std::nullopt);
}

} // namespace
} // namespace zentrova
