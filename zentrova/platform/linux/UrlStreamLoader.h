#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentrova {

class UrlStreamTask;

// What to fetch. Only http and https URLs are loaded.
struct UrlRequest {
    std::string url;
    std::string method = "GET";  // an HTTP token; "HEAD" expects no body
    // Sent as given after the loader's own Host line. Host, Content-Length, Transfer-Encoding and
    // Connection are the loader's and are not taken from here; a name or value that could end the
    // line fails the task ("Invalid request").
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with a Content-Length when not empty
    // How long the task may go without progress; the loader's idleTimeout when not given.
    std::optional<std::chrono::milliseconds> idleTimeout;
};

// The final response, after redirects.
struct UrlResponse {
    std::string url;       // the URL that answered
    std::string protocol;  // "HTTP/1.1", "HTTP/1.0" or "ICY"
    int statusCode = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string> header(const std::string& name) const;  // case-insensitive
    bool isSuccess() const { return statusCode >= 200 && statusCode < 300; }
};

// The project's HTTP/1.1 client: each task fetches one URL and streams the response body to its
// handlers as it arrives, never holding it whole, so endless live streams work as well as files.
//
// Threads: one loader owns one delivery thread (its own io_context). Every handler of every task
// of a loader runs there, one at a time, in order: onResponse once, onData any number of times,
// onComplete exactly once (also for a task that never connected). start() and Task::cancel() may
// be called from any thread, also from inside a handler.
//
// What it speaks: HTTP/1.1 with "Connection: close" (one request per connection), "HTTP/1.x" and
// "ICY" status lines, Content-Length, chunked and close-delimited bodies; at most maxRedirects
// redirects (301, 302, 303, 307, 308 to http or https; 303, and 301/302 after a POST, continue as
// GET; credentials headers are dropped when the origin changes). https verifies the peer's chain
// against the system trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured, read at the first
// https connection) and its name or address against the URL's host, and sends SNI for host names.
// The head is capped at maxHeadBytes, chunk-size lines at 1 KiB; a connection without progress for
// idleTimeout fails with "Timed out".
//
// Errors handed to onComplete: "cancelled", "Unsupported URL", "Invalid request", "Too many
// redirects", "Timed out", "Could not resolve host <host>: ...", "Could not connect to
// <host>:<port>: ...", "TLS handshake failed: <reason>", "Connection failed: ...", the response
// parser's ("Response head too large", "Malformed response head", "Malformed chunked body",
// "Connection closed before the response was complete") and whatever onResponse answered.
class UrlStreamLoader {
public:
    struct Options {
        std::chrono::milliseconds idleTimeout{60000};
        size_t maxHeadBytes = 64 * 1024;
        int maxRedirects = 5;
        // When false, a redirect is the final response, handed on like any other.
        bool followRedirects = true;
        // A PEM file of certificates trusted besides the system store (empty: none).
        std::string trustedCertificateFile;
        // Sees every address a host (the URL's, or a redirect's) resolves to, before it is
        // connected: an error text refuses the address. When every address is refused the task
        // ends with that text. Empty: every address is tried.
        std::function<std::optional<std::string>(const std::string& host, const std::string& address)> endpointCheck;
    };

    // Answers nothing to let the body stream, or an error text that ends the task with that error
    // (no body is delivered).
    using ResponseHandler = std::function<std::optional<std::string>(const UrlResponse&)>;
    // A view valid during the call only.
    using DataHandler = std::function<void(const uint8_t* data, size_t size)>;
    using CompletionHandler = std::function<void(const std::optional<std::string>& error)>;

    struct Handlers {
        ResponseHandler onResponse;  // may be empty: every response streams
        DataHandler onData;
        CompletionHandler onComplete;
    };

    // A running fetch. Dropping the handle does not stop it; cancel() does.
    class Task {
    public:
        explicit Task(std::shared_ptr<UrlStreamTask> impl);
        ~Task();
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

        // Any thread. Ends the task at once: onComplete("cancelled") unless it had already
        // completed. When it returns, no handler of this task runs any more (from another thread
        // it waits for a handler that is running to return). A no-op on a completed task.
        void cancel();
        bool isCompleted() const;

    private:
        std::shared_ptr<UrlStreamTask> impl_;
    };

    // The response policy of streaming clients: 2xx and "ICY 200" stream, anything else ends the
    // task with "HTTP status <code>", so error pages never reach the consumer.
    static std::optional<std::string> acceptSuccessOnly(const UrlResponse& response);

    UrlStreamLoader();
    explicit UrlStreamLoader(Options options);
    // Cancels every task still running (each completes with "cancelled") and joins the delivery
    // thread; on the delivery thread itself (inside a handler) the thread is left to deliver those
    // cancellations and end by itself. Must not run while another thread uses its tasks.
    ~UrlStreamLoader();
    UrlStreamLoader(const UrlStreamLoader&) = delete;
    UrlStreamLoader& operator=(const UrlStreamLoader&) = delete;

    // Any thread. The task starts on the delivery thread; a request the loader cannot send
    // completes there with its error.
    std::shared_ptr<Task> start(UrlRequest request, Handlers handlers);

    bool isDeliveryThread() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace zentrova
