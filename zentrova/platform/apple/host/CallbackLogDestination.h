#pragma once

#include <zentrova/platform/apple/host/ZVLogDestination.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <functional>
#include <memory>
#include <string>

namespace zentrova {

// A ready-made host log destination: it tags each line with the name of the thread that wrote it
// ("[main] ...", see currentThreadName) and hands it to a host closure on a serial queue of its own
// ("ZentrovaSDK.Logger"), so the logging thread (the audio thread too) never waits for the host.
//
// Lines reach the closure one at a time, in the order they were logged. Each queued line holds the
// destination, so lines logged before the host lets go of it are still delivered.
class CallbackLogDestination : public sim::NSObject, public ZVLogDestination {
    struct Key {};

public:
    using LogCallback = std::function<void(ZVLogLevel level, const std::string& line)>;

    static std::shared_ptr<CallbackLogDestination> make(LogCallback logCallback);
    CallbackLogDestination(Key, LogCallback logCallback);

    // Any thread. Allocates the tagged line and the queued task on the calling thread.
    void log(ZVLogLevel level, const std::string& message) override;

    // The delivery queue (tests drain it).
    const std::shared_ptr<sim::DispatchQueue>& queue() const { return queue_; }

    const char* className() const override { return "CallbackLogDestination"; }

private:
    const std::shared_ptr<sim::DispatchQueue> queue_;
    const LogCallback logCallback_;
};

} // namespace zentrova
