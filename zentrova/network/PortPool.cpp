#include <zentrova/network/PortPool.h>

#include <stdexcept>

namespace zentrova {

PortPool& PortPool::shared() {
    // Both statics are initialised exactly once, also when the first calls race.
    static PortPool instance;
    static const bool initialized = [] {
        instance.addRange(SHARED_MIN_PORT, SHARED_MAX_PORT);
        return true;
    }();
    (void)initialized;
    return instance;
}

void PortPool::addRange(uint16_t minPort, uint16_t maxPort) {
    if (maxPort < minPort)
        throw std::invalid_argument("min_port must be <= max_port");
    std::lock_guard lock(mutex_);
    // Counted in a wider type: a 16-bit counter could never pass 65535, and a range ending there
    // would never end.
    for (uint32_t port = minPort; port <= maxPort; ++port) {
        const auto value = static_cast<uint16_t>(port);
        if (members_.insert(value).second)
            free_.insert(value);
    }
}

bool PortPool::addPort(uint16_t port) {
    std::lock_guard lock(mutex_);
    if (!members_.insert(port).second)
        return false;
    free_.insert(port);
    return true;
}

std::optional<uint16_t> PortPool::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty())
        return std::nullopt;
    const uint16_t port = *free_.begin();
    free_.erase(free_.begin());
    return port;
}

bool PortPool::give_back(uint16_t port) {
    std::lock_guard lock(mutex_);
    if (members_.count(port) == 0)
        return false;
    return free_.insert(port).second;
}

std::size_t PortPool::available() const {
    std::lock_guard lock(mutex_);
    return free_.size();
}

std::size_t PortPool::capacity() const {
    std::lock_guard lock(mutex_);
    return members_.size();
}

} // namespace zentrova
