/*
 * Fetches from a local StreamTestServer with UrlStreamLoader and checks what arrives, in which
 * order and how each fetch ends. A test starts a request with the handlers of a Fetch, then waits
 * until it has completed or has enough bytes. The handlers record under a mutex and signal a
 * condition variable, so the test thread can wait for results and read them while the transfer
 * runs. A Fetch must live until its completion has run, because the handlers hold its address.
 */
#include <zentrova/platform/linux/UrlStreamLoader.h>

#include "../../support/StreamTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

using namespace zentrova;
using namespace std::chrono_literals;

namespace {

// One server is shared by all tests and made on first use. The second static runs once, after the
// first, and puts random.bin in place before any caller gets the server.
test::StreamTestServer& server() {
    static test::StreamTestServer instance;
    static const bool filesMade = [] {
        std::mt19937 rng(42);
        std::vector<uint8_t> bytes(300000);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        return test::writeBytes(instance.files().file("random.bin"), bytes);
    }();
    (void)filesMade;
    return instance;
}

UrlRequest get(const std::string& url) {
    UrlRequest request;
    request.url = url;
    return request;
}

std::string randomBody() {
    const auto bytes = test::readBytes(server().files().file("random.bin"));
    return std::string(bytes.begin(), bytes.end());
}

// Collects what a task's handlers report and checks their order.
class Fetch {
public:
    // The policy decides whether a response is accepted: the default ends a 404 with an error,
    // while nullptr lets every status through.
    UrlStreamLoader::Handlers handlers(UrlStreamLoader::ResponseHandler policy = UrlStreamLoader::acceptSuccessOnly) {
        UrlStreamLoader::Handlers h;
        h.onResponse = [this, policy](const UrlResponse& response) {
            std::lock_guard lock(mutex_);
            // The response must come first and once. orderOk_ is combined with its old value each
            // time, so one breach stays recorded.
            orderOk_ = orderOk_ && responses_ == 0 && !completed_ && body_.empty();
            ++responses_;
            response_ = response;
            // Runs with the mutex held, so a policy must not call this Fetch's accessors: the
            // mutex is not recursive and they would deadlock.
            return policy ? policy(response) : std::nullopt;
        };
        h.onData = [this](const uint8_t* data, size_t size) {
            std::lock_guard lock(mutex_);
            orderOk_ = orderOk_ && responses_ == 1 && !completed_;
            body_.append(reinterpret_cast<const char*>(data), size);
            changed_.notify_all();
        };
        h.onComplete = [this](const std::optional<std::string>& error) {
            std::lock_guard lock(mutex_);
            // No response is required here, because a fetch that fails before one arrives still
            // completes. A second completion breaks the order.
            orderOk_ = orderOk_ && !completed_;
            completed_ = true;
            error_ = error;
            changed_.notify_all();
        };
        return h;
    }

    // False means that the limit passed. The predicate is tested before waiting too, so a
    // completion that came earlier is not missed.
    bool waitComplete(std::chrono::milliseconds limit = 8000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return completed_; });
    }
    // Completion also ends the wait, so a body that stops short fails at once instead of using up
    // the limit. The size is then tested again, still under the lock, to tell the two apart.
    bool waitBytes(size_t n, std::chrono::milliseconds limit = 8000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this, n] { return body_.size() >= n || completed_; }) && body_.size() >= n;
    }

    // The accessors return copies made under the lock, so a handler that runs later cannot change
    // what the caller holds.
    std::string body() { std::lock_guard lock(mutex_); return body_; }
    std::optional<std::string> error() { std::lock_guard lock(mutex_); return error_; }
    UrlResponse response() { std::lock_guard lock(mutex_); return response_; }
    int responses() { std::lock_guard lock(mutex_); return responses_; }
    bool completed() { std::lock_guard lock(mutex_); return completed_; }
    bool orderOk() { std::lock_guard lock(mutex_); return orderOk_; }

private:
    // Guards all the fields below; the handlers and the test thread both use them.
    std::mutex mutex_;
    std::condition_variable changed_;
    UrlResponse response_;
    int responses_ = 0;
    std::string body_;
    bool completed_ = false;
    bool orderOk_ = true;
    std::optional<std::string> error_;
};

// Points the trust store at a CA for the loaders made while it lives.
class TrustStore {
public:
    explicit TrustStore(const std::string& caFile) {
        // The old value is copied into a string because setenv may invalidate the pointer that
        // getenv returned. The variable belongs to the whole process, so objects that overlap must
        // be nested.
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            old_ = old;
        setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    }
    ~TrustStore() {
        // An unset variable is kept apart from an empty one, so each is put back as it was.
        if (old_)
            setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> old_;
};

} // namespace

TEST(UrlStreamLoader, DeliversWholeBodiesOverEveryFramingAndBothSchemes) {
    TrustStore trust(server().trustedCa());
    UrlStreamLoader loader;
    const std::string expected = randomBody();
    const std::vector<std::string> urls = {
        server().http("/cl/random.bin"),
        server().http("/chunked/random.bin"),
        server().http("/close/random.bin"),
        server().http("/redirect/3/cl/random.bin"),
        server().https("localhost", "/cl/random.bin"),
        server().https("localhost", "/chunked/random.bin"),
        server().https("localhost", "/close/random.bin"),
        server().https("localhost", "/redirect/4/chunked/random.bin"),
    };
    for (const auto& url : urls) {
        Fetch fetch;
        // The returned task is dropped; the fetch runs to its end without it.
        loader.start(get(url), fetch.handlers());
        ASSERT_TRUE(fetch.waitComplete()) << url;
        EXPECT_EQ(fetch.error(), std::nullopt) << url << ": " << fetch.error().value_or("");
        EXPECT_EQ(fetch.response().statusCode, 200) << url;
        // Compared inside EXPECT_TRUE so that a mismatch reports the length rather than printing
        // 300000 random bytes.
        EXPECT_TRUE(fetch.body() == expected) << url << " gave " << fetch.body().size() << " bytes";
        EXPECT_TRUE(fetch.orderOk()) << url;
    }
}

TEST(UrlStreamLoader, EndsRefusedAndFailedFetchesWithTheirErrorsAndNoBody) {
    TrustStore trust(server().trustedCa());
    UrlStreamLoader loader;
    struct Case {
        std::string url;
        std::string error;  // the error starts with this
    };
    // The certificate case fails although its authority is trusted, because the server is
    // addressed by an IP address that the certificate does not match. Malformed and unsupported
    // URLs also end through onComplete, like network failures.
    const std::vector<Case> cases = {
        {server().http("/404"), "HTTP status 404"},
        {server().http("/loop/0"), "Too many redirects"},
        {server().https("127.0.0.1", "/cl/random.bin"), "TLS handshake failed: IP address mismatch"},
        {"ftp://127.0.0.1/x", "Unsupported URL"},
        {"not a url", "Unsupported URL"},
        {"http://127.0.0.1:1/", "Could not connect to 127.0.0.1:1"},
    };
    for (const auto& c : cases) {
        Fetch fetch;
        loader.start(get(c.url), fetch.handlers());
        ASSERT_TRUE(fetch.waitComplete()) << c.url;
        // rfind with position 0 looks only at the start, so this is a prefix test. A missing error
        // becomes an empty string and fails it.
        EXPECT_EQ(fetch.error().value_or("").rfind(c.error, 0), 0u) << c.url << ": " << fetch.error().value_or("");
        EXPECT_EQ(fetch.body(), "") << c.url;
        EXPECT_TRUE(fetch.orderOk()) << c.url;
    }
}

TEST(UrlStreamLoader, RefusesACertificateFromAnUntrustedAuthority) {
    TrustStore trust(server().otherCa());
    UrlStreamLoader loader;
    Fetch fetch;
    loader.start(get(server().https("localhost", "/cl/random.bin")), fetch.handlers());
    ASSERT_TRUE(fetch.waitComplete());
    EXPECT_EQ(fetch.error().value_or("").rfind("TLS handshake failed: ", 0), 0u) << fetch.error().value_or("");
    // The handshake comes before any HTTP, so a refused certificate leaves no response to report.
    EXPECT_EQ(fetch.responses(), 0);
    EXPECT_EQ(fetch.body(), "");
}

TEST(UrlStreamLoader, StreamsErrorPagesToClientsThatAcceptThem) {
    UrlStreamLoader loader;
    Fetch fetch;
    loader.start(get(server().http("/404")), fetch.handlers(nullptr));
    ASSERT_TRUE(fetch.waitComplete());
    EXPECT_EQ(fetch.error(), std::nullopt);
    EXPECT_EQ(fetch.response().statusCode, 404);
    EXPECT_NE(fetch.body().find("<html>"), std::string::npos);
}

TEST(UrlStreamLoader, StreamsAnEndlessIcyStreamUntilCancelled) {
    UrlStreamLoader loader;
    Fetch fetch;
    auto task = loader.start(get(server().http("/icy/random.bin?bps=100000")), fetch.handlers());
    ASSERT_TRUE(fetch.waitBytes(320000)) << fetch.body().size();  // more than the file: it loops
    EXPECT_EQ(fetch.response().protocol, "ICY");
    EXPECT_EQ(fetch.response().statusCode, 200);
    // Only the first 300000 bytes are compared, since the stream may still be adding more.
    EXPECT_EQ(fetch.body().substr(0, 300000), randomBody());
    task->cancel();
    // Read without waiting: cancel() must not return before onComplete has run.
    EXPECT_TRUE(fetch.completed());
    EXPECT_EQ(fetch.error(), std::string("cancelled"));
    EXPECT_TRUE(fetch.orderOk());
}

TEST(UrlStreamLoader, CancelDuringAStallCompletesAtOnceAndNothingFollows) {
    UrlStreamLoader loader;
    Fetch fetch;
    auto task = loader.start(get(server().http("/stall")), fetch.handlers());
    // Once the ten bytes are in, the response is under way and the cancel falls into the stall
    // rather than into the connection set-up.
    ASSERT_TRUE(fetch.waitBytes(10));
    const auto before = std::chrono::steady_clock::now();
    task->cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(fetch.completed());  // cancel() returned after the completion ran
    EXPECT_EQ(fetch.error(), std::string("cancelled"));
    EXPECT_TRUE(task->isCompleted());
    task->cancel();  // a second cancel changes nothing
    EXPECT_TRUE(fetch.orderOk());
}

// The idle time-out must outlast what a loaded machine may hold the server up before its first
// bytes: only the stall after them is to end the fetch.
TEST(UrlStreamLoader, AStalledConnectionTimesOut) {
    UrlStreamLoader::Options options;
    options.idleTimeout = 2s;
    UrlStreamLoader loader(options);
    Fetch fetch;
    loader.start(get(server().http("/stall")), fetch.handlers());
    ASSERT_TRUE(fetch.waitComplete(30000ms));
    EXPECT_EQ(fetch.error(), std::string("Timed out"));
    // What arrived before the time-out has already been delivered, although the fetch ends with an
    // error.
    EXPECT_EQ(fetch.body(), "0123456789");
}

TEST(UrlStreamLoader, RefusesHeadersThatCouldEndTheirLine) {
    UrlStreamLoader loader;
    Fetch fetch;
    UrlRequest request = get(server().http("/cl/random.bin"));
    // Sent as it stands, the CR LF would end the X-Test line and make X-Injected a header of its
    // own.
    request.headers = {{"X-Test", "a\r\nX-Injected: 1"}};
    loader.start(request, fetch.handlers());
    ASSERT_TRUE(fetch.waitComplete());
    // The refusal comes through onComplete, as other failures do, rather than from start().
    EXPECT_EQ(fetch.error(), std::string("Invalid request"));
}

TEST(UrlStreamLoader, DestroyingTheLoaderCancelsItsTasks) {
    // Declared outside the block so that it outlives the loader, whose destructor still brings
    // about the completion.
    Fetch fetch;
    {
        UrlStreamLoader loader;
        loader.start(get(server().http("/stall")), fetch.handlers());
        ASSERT_TRUE(fetch.waitBytes(10));
    }
    // Checked without a wait, so the loader's destructor must not return until the completion has
    // run.
    EXPECT_TRUE(fetch.completed());
    EXPECT_EQ(fetch.error(), std::string("cancelled"));
}

TEST(UrlStreamLoader, HonoursAnExtraTrustFileRedirectsLeftAloneAndARequestsOwnTimeout) {
    UrlStreamLoader::Options options;
    options.trustedCertificateFile = server().trustedCa();
    options.followRedirects = false;
    options.idleTimeout = 60s;
    UrlStreamLoader loader(options);

    // The extra file is trusted besides the system store (no SSL_CERT_FILE here).
    Fetch secure;
    loader.start(get(server().https("localhost", "/cl/random.bin")), secure.handlers());
    ASSERT_TRUE(secure.waitComplete());
    EXPECT_EQ(secure.error(), std::nullopt);
    EXPECT_EQ(secure.body(), randomBody());

    // A redirect is the final answer.
    Fetch redirect;
    // With no policy the 302 is accepted as an ordinary response, so the fetch ends without an
    // error.
    loader.start(get(server().http("/redirect/0/cl/random.bin")), redirect.handlers(nullptr));
    ASSERT_TRUE(redirect.waitComplete());
    EXPECT_EQ(redirect.error(), std::nullopt);
    EXPECT_EQ(redirect.response().statusCode, 302);
    EXPECT_EQ(redirect.response().header("Location"), "/cl/random.bin");

    // The request's own idle time-out wins over the loader's minute.
    UrlRequest stall = get(server().http("/stall"));
    stall.idleTimeout = 200ms;
    Fetch stalled;
    const auto started = std::chrono::steady_clock::now();
    loader.start(stall, stalled.handlers(nullptr));
    // The five-second limit is far below the loader's 60 seconds, so the wait succeeds only if the
    // request's 200 ms apply.
    ASSERT_TRUE(stalled.waitComplete(5000ms));
    EXPECT_EQ(stalled.error(), "Timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}
