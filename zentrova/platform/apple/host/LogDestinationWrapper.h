#pragma once

#include <zentrova/core/LogDestination.h>
#include <zentrova/platform/apple/host/ZVLogDestination.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace zentrova {

// The core log destination that hands every line the core writes to the host's ZVLogDestination.
//
// One process-wide instance, made on first use and never destroyed, so the core logger may keep
// its pointer while static objects are torn down. It holds the host object as an atomically swapped
// shared pointer: every ZVLogger::setLogDestination replaces it, safely while other threads log (a
// line under way keeps the object it started with alive until it returns).
//
// The swap is our own rather than std::atomic<std::shared_ptr>, whose libstdc++ 12 form unlocks a
// read with relaxed order (a data race by the memory model, and ThreadSanitizer reports it). Two
// slots and two reader counts: a logging thread copies the shared pointer out of the current slot
// while its count is raised (no lock, no allocation, only reference counting) and calls the host
// object outside; a replacing thread fills the other slot once no reader is still copying from it,
// flips, and empties the old slot once its readers have left. Replacements are serialised by a mutex
// that logging threads never touch.
class LogDestinationWrapper : public LogDestination {
public:
    static LogDestinationWrapper& getInstance();

    LogDestinationWrapper(const LogDestinationWrapper&) = delete;
    LogDestinationWrapper& operator=(const LogDestinationWrapper&) = delete;

    // Any thread. Null drops every line.
    void setDestination(std::shared_ptr<ZVLogDestination> destination);
    std::shared_ptr<ZVLogDestination> getDestination() const;

    // Any thread: calls the host object on the calling thread.
    void log(LogLevel level, const std::string& message) override;

private:
    LogDestinationWrapper() = default;
    ~LogDestinationWrapper() override = default;

    std::shared_ptr<ZVLogDestination> acquire() const;

    std::mutex replaceMutex_;
    std::shared_ptr<ZVLogDestination> slots_[2];
    std::atomic<int> current_{0};
    mutable std::atomic<int> readers_[2] = {0, 0};
};

} // namespace zentrova
