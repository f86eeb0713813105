#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace zentrova {

// Bookkeeping of TCP port numbers for servers created without a port of their own, so that several
// of them can run in one process without colliding. The pool never opens a socket: a port it hands
// out may still be in use by another program, and the taker moves on to the next one.
//
// Any thread: every operation holds the pool's one mutex for its whole duration.
class PortPool {
public:
    // The first port of the shared pool, and its last (both included): 101 ports.
    static constexpr uint16_t SHARED_MIN_PORT = 12346;
    static constexpr uint16_t SHARED_MAX_PORT = 12446;

    PortPool() = default;
    PortPool(const PortPool&) = delete;
    PortPool& operator=(const PortPool&) = delete;

    // The process-wide pool, filled with SHARED_MIN_PORT to SHARED_MAX_PORT on first use (racing
    // first calls fill it exactly once). Lives until the process exits.
    static PortPool& shared();

    // Adds every port from minPort to maxPort (both included) that is not a member yet, as free.
    // Ports already in the pool keep their state, so a taken port stays taken. Throws
    // std::invalid_argument "min_port must be <= max_port" for a reversed range, changing nothing.
    void addRange(uint16_t minPort, uint16_t maxPort);

    // Adds the port as free; false (nothing changes) when it is a member already.
    bool addPort(uint16_t port);

    // The lowest free port, now taken; none when every member is taken.
    std::optional<uint16_t> take();

    // Frees a taken member; false (nothing changes) for a port that is not a member or is free.
    bool give_back(uint16_t port);

    std::size_t available() const;
    std::size_t capacity() const;

private:
    std::set<uint16_t> free_;
    std::set<uint16_t> members_;
    mutable std::mutex mutex_;
};

} // namespace zentrova
