#include <zentrova/platform/apple/host/LogDestinationWrapper.h>

#include <zentrova/platform/sim/dispatch/DispatchOnce.h>

#include <thread>

namespace zentrova {

LogDestinationWrapper& LogDestinationWrapper::getInstance() {
    static sim::DispatchOnceToken once;
    static LogDestinationWrapper* instance = nullptr;
    sim::dispatchOnce(once, [] { instance = new LogDestinationWrapper(); });
    return *instance;
}

void LogDestinationWrapper::setDestination(std::shared_ptr<ZVLogDestination> destination) {
    std::shared_ptr<ZVLogDestination> released;
    {
        std::lock_guard lock(replaceMutex_);
        const int from = current_.load();
        const int to = 1 - from;
        // Readers still copying out of the spare slot saw it current before the last flip; they
        // leave within a few instructions.
        while (readers_[to].load() != 0)
            std::this_thread::yield();
        slots_[to] = std::move(destination);
        current_.store(to);
        while (readers_[from].load() != 0)
            std::this_thread::yield();
        released = std::move(slots_[from]);
    }
    // The old host object goes outside the lock (and only now, unless a line under way still
    // holds it: then that line's thread lets it go).
}

std::shared_ptr<ZVLogDestination> LogDestinationWrapper::getDestination() const {
    return acquire();
}

std::shared_ptr<ZVLogDestination> LogDestinationWrapper::acquire() const {
    for (;;) {
        const int slot = current_.load();
        readers_[slot].fetch_add(1);
        // The flip may have come between the two lines: then this slot may be refilled at any
        // moment, so step back and take the new one.
        if (current_.load() == slot) {
            std::shared_ptr<ZVLogDestination> destination = slots_[slot];
            readers_[slot].fetch_sub(1);
            return destination;
        }
        readers_[slot].fetch_sub(1);
    }
}

void LogDestinationWrapper::log(LogLevel level, const std::string& message) {
    const std::shared_ptr<ZVLogDestination> destination = acquire();
    if (destination)
        destination->log(static_cast<ZVLogLevel>(level), message);
}

} // namespace zentrova
