#pragma once

#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/NSObject.h>
#include <zentrova/platform/sim/net/NSURLRequest.h>
#include <zentrova/platform/sim/net/URLSessionConfiguration.h>
#include <zentrova/platform/sim/net/URLSessionDataTask.h>

#include <memory>

namespace zentrova::sim {

// A URL session: data tasks over HTTP/1.1 and HTTPS on the project's HTTP client (UrlStreamLoader),
// their completions on one serial callback queue of the session.
//
// Assumed platform behaviour: http and https only (other schemes fail with
// NSURLErrorUnsupportedURL); https verifies the peer's chain (the system store plus the
// configuration's file) and its name, and sends SNI; Content-Length, chunked and close-delimited
// bodies; no cache. Unlike the platform, redirects are not followed: a 3xx answer is the response.
// Errors are of NSURLErrorDomain: time-out, cannot find host, cannot connect, certificate, too
// large, bad response, connection lost, cancelled.
//
// A session stays alive while it has running tasks. Its delivery thread and callback queue end
// with it (the destructor must not run on the session's callback queue while tasks run).
class URLSession : public NSObject {
public:
    // The process's shared session (default configuration), made on first use.
    static std::shared_ptr<URLSession> shared();
    static std::shared_ptr<URLSession> sessionWithConfiguration(URLSessionConfiguration configuration);

    // dataTaskWithRequest:completionHandler:. The request is copied; the task starts on resume().
    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const std::shared_ptr<NSURLRequest>& request,
                                                            URLSessionDataTask::Completion completion);

    const URLSessionConfiguration& configuration() const;
    // The serial queue on which completions run.
    std::shared_ptr<DispatchQueue> delegateQueue() const;

    const char* className() const override { return "NSURLSession"; }

    struct Core;
    explicit URLSession(URLSessionConfiguration configuration);
    ~URLSession() override;

private:
    std::shared_ptr<Core> core_;
};

} // namespace zentrova::sim
