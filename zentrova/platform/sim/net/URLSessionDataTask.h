#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>
#include <zentrova/platform/sim/net/NSData.h>
#include <zentrova/platform/sim/net/NSHTTPURLResponse.h>
#include <zentrova/platform/sim/net/NSURLRequest.h>

#include <functional>
#include <memory>

namespace zentrova::sim {

// One request of a URL session, from resume() to its completion.
//
// Assumed platform behaviour: a task starts suspended; resume() starts it (once); the completion
// runs exactly once, on the session's callback queue, with the body (nil when there was none or
// the task failed), the response head (nil when none arrived) and the error (nil on success); an
// HTTP error status is not an error; cancel() completes a running task with NSURLErrorCancelled.
class URLSessionDataTask : public NSObject {
public:
    using Completion = std::function<void(const std::shared_ptr<NSData>& data, const std::shared_ptr<NSHTTPURLResponse>& response,
                                          const std::shared_ptr<NSError>& error)>;
    enum class State { Suspended, Running, Completed };

    // Any thread.
    void resume();
    void cancel();
    State state() const;
    std::shared_ptr<NSURLRequest> originalRequest() const;

    const char* className() const override { return "NSURLSessionDataTask"; }

    struct Impl;
    explicit URLSessionDataTask(std::shared_ptr<Impl> impl);
    ~URLSessionDataTask() override;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace zentrova::sim
