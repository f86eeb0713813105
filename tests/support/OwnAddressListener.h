#pragma once

// A listening socket on one of this machine's own non-loopback addresses (the address of a network
// interface, as a fetch that must not reach this machine would find it), and whether anyone
// connected to it. Every wait is bounded.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace zentrova::test {

// An IPv4 address of an interface that is up and not loopback, else an IPv6 one that is not
// link-local (those need a scope in a URL); none when the machine has neither.
inline std::optional<std::string> ownNonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<std::string> v4, v6;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET && !v4) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr)
                v4 = text;
        } else if (entry->ifa_addr->sa_family == AF_INET6 && !v6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (!IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) &&
                ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text) != nullptr)
                v6 = text;
        }
    }
    ::freeifaddrs(list);
    return v4 ? v4 : v6;
}

class OwnAddressListener {
public:
    explicit OwnAddressListener(const std::string& address) : address_(address) {
        const bool v6 = address.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int rc = -1;
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
            rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (rc != 0 || ::listen(fd_, 16) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot listen on " + address);
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    ~OwnAddressListener() { ::close(fd_); }
    OwnAddressListener(const OwnAddressListener&) = delete;
    OwnAddressListener& operator=(const OwnAddressListener&) = delete;

    // The host as a URL writes it, and host:port.
    std::string host() const { return address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_; }
    std::string authority() const { return host() + ":" + std::to_string(port_); }
    uint16_t port() const { return port_; }

    // Whether a connection arrives within the time-out; it is taken and closed at once.
    bool connectionArrives(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }

private:
    std::string address_;
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace zentrova::test
