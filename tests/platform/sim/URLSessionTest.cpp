/*
 * Runs the simulated URL session against a local test server and checks what reaches the
 * completion block. A helper creates a task, collects the arguments of its completion on the
 * session's queue and lets the test thread wait for them. The outcomes fall into two groups: any
 * HTTP status arrives as a response with data, while transport, certificate, limit and cancel
 * failures arrive as an error without data. Tasks start suspended, so nothing is sent until the
 * test calls resume. A last test covers URL parsing alone, without the server.
 */
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/net/NSURLError.h>
#include <zentrova/platform/sim/net/URLSession.h>

#include <tests/support/StreamTestServer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace zentrova::sim {
namespace {

// Holds what the completion got. The count starts at 0, which after a wait means that it timed
// out, and a value above 1 would reveal a repeated completion.
struct Answer {
    int calls = 0;
    bool onSessionQueue = false;
    std::shared_ptr<NSData> data;
    std::shared_ptr<NSHTTPURLResponse> response;
    std::shared_ptr<NSError> error;
};

// Runs one task to its completion (bounded) and answers what the completion got.
class Fetch {
public:
    // Creates the task without starting it. The block captures this object by pointer, so the
    // object has to stay alive until the completion has run.
    Fetch(const std::shared_ptr<URLSession>& session, std::shared_ptr<NSURLRequest> request) {
        const std::string label = session->delegateQueue()->label();
        task_ = session->dataTaskWithRequest(
            request, [this, label](const std::shared_ptr<NSData>& data, const std::shared_ptr<NSHTTPURLResponse>& response,
                                   const std::shared_ptr<NSError>& error) {
                // The completion runs on the session's queue while the test thread waits, so both
                // touch the answer only under this mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                ++answer_.calls;
                answer_.onSessionQueue = DispatchQueue::currentLabel() == label;
                answer_.data = data;
                answer_.response = response;
                answer_.error = error;
                done_.notify_all();
            });
    }
    URLSessionDataTask& task() { return *task_; }
    // Returns a copy taken under the lock. The predicate looks at the count, so a completion that
    // came before the wait is not missed; with 0 seconds it simply reports the present state.
    Answer wait(double seconds = 10.0) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return answer_.calls > 0; });
        return answer_;
    }

private:
    std::shared_ptr<URLSessionDataTask> task_;
    std::mutex mutex_;
    std::condition_variable done_;
    Answer answer_;
};

// A limit of 0 does not restrict the body: the 3000-byte file arrives whole with it.
std::shared_ptr<NSURLRequest> get(const std::string& url, double timeout = 10.0, uint64_t limit = 0) {
    auto request = NSURLRequest::requestWithURL(NSURL::URLWithString(url));
    request->timeoutInterval = timeout;
    request->maximumResponseLength = limit;
    return request;
}

// The server and the expected body are created once for the suite and shared by its tests, which
// only read them.
class URLSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::StreamTestServer();
        std::string body(3000, '\0');
        // The alphabet repeats every 26 bytes, so index 26 is 'a' again and the last byte, index
        // 2999, is 'j'. Comparing against this pattern exposes cut or misplaced pieces that a
        // constant fill would hide.
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + i % 26);
        test::writeBytes(server_->files().file("f.txt"), std::vector<uint8_t>(body.begin(), body.end()));
        body_ = new std::string(body);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete body_;
    }
    static test::StreamTestServer* server_;
    static std::string* body_;
};

test::StreamTestServer* URLSessionTest::server_ = nullptr;
std::string* URLSessionTest::body_ = nullptr;

TEST_F(URLSessionTest, BodiesOfEveryFramingArriveWholeWithTheirResponse) {
    sim::URLSessionConfiguration configuration;
    // Needed only for the https address in the list; the plain http ones involve no certificate.
    configuration.trustedCertificateFile = server_->trustedCa();
    auto session = URLSession::sessionWithConfiguration(configuration);
    for (const std::string& url : {server_->http("/cl/f.txt"), server_->http("/chunked/f.txt"),
                                   server_->http("/close/f.txt"), server_->https("localhost", "/cl/f.txt")}) {
        SCOPED_TRACE(url);
        Fetch fetch(session, get(url));
        EXPECT_EQ(fetch.task().state(), URLSessionDataTask::State::Suspended);
        fetch.task().resume();
        const Answer answer = fetch.wait();
        // Stops here if the wait timed out, before the response and data pointers are used.
        ASSERT_EQ(answer.calls, 1);
        EXPECT_TRUE(answer.onSessionQueue);
        ASSERT_EQ(answer.error, nullptr) << answer.error->description();
        ASSERT_NE(answer.response, nullptr);
        EXPECT_EQ(answer.response->statusCode, 200);
        EXPECT_EQ(answer.data->toString(), *body_);
        // Read right after the completion has reported, so the task must already be Completed when
        // its block is called.
        EXPECT_EQ(fetch.task().state(), URLSessionDataTask::State::Completed);
    }
}

TEST_F(URLSessionTest, StatusesAndRedirectsAreAnswersNotErrors) {
    auto session = URLSession::sessionWithConfiguration({});
    struct Case {
        std::string url;
        int64_t status;
    };
    // The redirect comes back as its own 302 response instead of being followed to the file.
    for (const Case& c : {Case{server_->http("/404"), 404}, Case{server_->http("/redirect/0/cl/f.txt"), 302}}) {
        Fetch fetch(session, get(c.url));
        fetch.task().resume();
        const Answer answer = fetch.wait();
        ASSERT_EQ(answer.calls, 1) << c.url;
        EXPECT_EQ(answer.error, nullptr) << c.url;
        ASSERT_NE(answer.response, nullptr);
        EXPECT_EQ(answer.response->statusCode, c.status) << c.url;
        EXPECT_NE(answer.data, nullptr);
    }
}

TEST_F(URLSessionTest, FailuresAreURLErrorsWithAReadableText) {
    // This is the https address that succeeds in the first test; only the authority differs, so
    // the failure comes from the certificate check.
    sim::URLSessionConfiguration wrongAuthority;
    wrongAuthority.trustedCertificateFile = server_->otherCa();
    auto plain = URLSession::sessionWithConfiguration({});
    auto untrusting = URLSession::sessionWithConfiguration(wrongAuthority);
    struct Case {
        const char* name;
        std::shared_ptr<URLSession> session;
        std::shared_ptr<NSURLRequest> request;
        int64_t code;
        const char* text;
    };
    // The 0.3 second timeout ends well within the helper's 10 second wait. The limit of 2999 is
    // one byte below the body size, and the chunked case shows that the limit holds for that
    // framing too.
    const Case cases[] = {
        {"another scheme", plain, get("ftp://127.0.0.1/f"), NSURLErrorUnsupportedURL, "unsupported URL"},
        {"nothing listening", plain, get("http://127.0.0.1:1/f"), NSURLErrorCannotConnectToHost,
         "Could not connect to the server."},
        {"a stalled body", plain, get(server_->http("/stall"), 0.3), NSURLErrorTimedOut, "The request timed out."},
        {"a certificate nobody trusts", untrusting, get(server_->https("localhost", "/cl/f.txt")),
         NSURLErrorServerCertificateUntrusted, "The certificate for this server is invalid."},
        {"a body over the request's limit", plain, get(server_->http("/cl/f.txt"), 10.0, 2999),
         NSURLErrorDataLengthExceedsMaximum, "The response exceeds the maximum allowed length."},
        {"a chunked body over the limit", plain, get(server_->http("/chunked/f.txt"), 10.0, 100),
         NSURLErrorDataLengthExceedsMaximum, "The response exceeds the maximum allowed length."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetch fetch(c.session, c.request);
        fetch.task().resume();
        const Answer answer = fetch.wait();
        ASSERT_EQ(answer.calls, 1);
        EXPECT_TRUE(answer.onSessionQueue);
        ASSERT_NE(answer.error, nullptr);
        EXPECT_EQ(answer.error->domain(), NSURLErrorDomain);
        EXPECT_EQ(answer.error->code(), c.code);
        // Searching backwards from position 0 can only match at the start, so this tests a prefix
        // and lets the description go on with further detail.
        EXPECT_EQ(answer.error->localizedDescription().rfind(c.text, 0), 0u) << answer.error->localizedDescription();
        // Bytes that came in before the failure are not handed over as a partial body.
        EXPECT_EQ(answer.data, nullptr);
    }
}

TEST_F(URLSessionTest, CancellingARunningTaskCompletesItOnceAsCancelled) {
    auto session = URLSession::sessionWithConfiguration({});
    // The 30 second timeout is longer than the helper's wait, so within that wait only the cancel
    // can complete the task.
    Fetch fetch(session, get(server_->http("/stall"), 30.0));
    fetch.task().resume();
    fetch.task().resume(); // a second resume changes nothing
    // Gives the request time to get under way, so that the cancel meets a running task.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fetch.task().cancel();
    const Answer answer = fetch.wait();
    ASSERT_EQ(answer.calls, 1);
    ASSERT_NE(answer.error, nullptr);
    EXPECT_EQ(answer.error->code(), NSURLErrorCancelled);
    fetch.task().cancel();
    // Runs whatever the second cancel might have queued, so that a repeated completion would show
    // in the count below.
    session->delegateQueue()->drainUntilIdle();
    EXPECT_EQ(fetch.wait(0.0).calls, 1);
}

TEST(NSURLTest, TextsThatAreNotURLsGiveNil) {
    EXPECT_NE(NSURL::URLWithString("https://rooms.example.com/rooms"), nullptr);
    EXPECT_EQ(NSURL::URLWithString("https://rooms.example.com/rooms")->host(), "rooms.example.com");
    EXPECT_EQ(NSURL::URLWithString("HTTP://LOCALHOST:80/x")->scheme(), "http");
    // Parsing accepts schemes the session cannot load; the refusal comes later, as the unsupported
    // URL error tested above.
    EXPECT_NE(NSURL::URLWithString("ftp://host/file"), nullptr);
    // Among these are a space in the host, a missing host, a port above 65535, a scheme that
    // starts with a digit and a trailing newline.
    for (const char* text : {"", "no scheme", "https://exa mple.com", "https://", "http://host:99999/", "1http://x",
                             "https://host/\n"})
        EXPECT_EQ(NSURL::URLWithString(text), nullptr) << text;
}

} // namespace
} // namespace zentrova::sim
