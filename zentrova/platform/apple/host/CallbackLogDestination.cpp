/*
 * Turns each log call into a task on a serial queue: the line is finished on the caller's thread,
 * and the closure runs later.
 */
#include <zentrova/platform/apple/host/CallbackLogDestination.h>

#include <zentrova/platform/apple/host/ThreadName.h>

namespace zentrova {

std::shared_ptr<CallbackLogDestination> CallbackLogDestination::make(LogCallback logCallback) {
    return std::make_shared<CallbackLogDestination>(Key{}, std::move(logCallback));
}

CallbackLogDestination::CallbackLogDestination(Key, LogCallback logCallback)
    : queue_(sim::DispatchQueue::make("ZentrovaSDK.Logger")), logCallback_(std::move(logCallback)) {}

void CallbackLogDestination::log(ZVLogLevel level, const std::string& message) {
    auto self = std::static_pointer_cast<CallbackLogDestination>(shared_from_this());
    // The name must be read here; inside the task it would describe the delivery queue instead of
    // the thread that logged.
    std::string line = "[" + currentThreadName() + "] " + message;
    queue_->async([self = std::move(self), level, line = std::move(line)] {
        if (self->logCallback_)
            self->logCallback_(level, line);
    });
}

} // namespace zentrova
