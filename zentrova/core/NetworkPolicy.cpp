/*
 * Holds the process-wide network policy and decides whether a fetch may connect to a resolved
 * address. The policy is an immutable object behind a mutex-guarded shared pointer; readers take a
 * reference and then work without the lock. A fetch check first classes the address by its range,
 * then compares it with the machine's interfaces, and only for a hit looks for the URL's host
 * among the allowed ones. Addresses are stripped of scope and IPv4 mapping before either test, so
 * both see the same form.
 */
#include <zentrova/core/NetworkPolicy.h>

#include <asio/ip/address.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zentrova {

namespace {

std::mutex& policyMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or written only with policyMutex() held. Null means that no policy is set.
std::shared_ptr<const NetworkPolicy::Settings>& policySlot() {
    static std::shared_ptr<const NetworkPolicy::Settings> slot;
    return slot;
}

std::string lowerCase(std::string text) {
    // Changes only ASCII letters, so the result does not depend on the process locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// One spelling per host: lower case, IPv6 brackets and a trailing dot removed, address literals
// in their canonical text ("0:0::1" and "::1" alike).
std::string canonicalHost(std::string host) {
    // Brackets go first, since the address parser below takes "::1" but not "[::1]".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    host = lowerCase(std::move(host));
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    // Text that does not parse as an address is kept as a name, so "LocalHost." becomes
    // "localhost".
    return ec ? host : address.to_string();
}

std::optional<std::string> internalV4Kind(const asio::ip::address_v4& address) {
    const auto b = address.to_bytes();
    if (b[0] == 127)
        return "a loopback address";
    if (b[0] == 0)
        return "an unspecified address";
    if (b[0] == 169 && b[1] == 254)
        return "a link-local address";
    // The mask keeps the upper four bits of the second byte, which covers 172.16 to 172.31: 20 &
    // 0xF0 is 16 and matches, 32 & 0xF0 is 32 and does not.
    if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168))
        return "a private address";
    // The upper two bits must be 01, so the second byte runs from 64 to 127.
    if (b[0] == 100 && (b[1] & 0xC0) == 64)
        return "a shared address";
    if ((b[0] & 0xF0) == 224)
        return "a multicast address";
    if (address == asio::ip::address_v4::broadcast())
        return "a broadcast address";
    return std::nullopt;
}

// The address without its scope, IPv4-mapped IPv6 taken as the IPv4 address; none for text that is
// no address.
std::optional<asio::ip::address> plainAddress(const std::string& text) {
    std::string bare = text;
    // The scope is cut before parsing, so "fe80::1%eth0" is read as "fe80::1" and no interface
    // name has to be resolved.
    if (const std::size_t percent = bare.find('%'); percent != std::string::npos)
        bare.resize(percent);
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(bare, ec);
    if (ec)
        return std::nullopt;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()));
    return address;
}

// Compares raw address bytes, which both sides hold in network order; port and scope play no part.
// Null is accepted because an interface entry may carry no address.
bool sameAddress(const asio::ip::address& address, const sockaddr* socketAddress) {
    if (socketAddress == nullptr)
        return false;
    if (socketAddress->sa_family == AF_INET && address.is_v4()) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(socketAddress);
        return std::memcmp(&v4->sin_addr, address.to_v4().to_bytes().data(), 4) == 0;
    }
    if (socketAddress->sa_family == AF_INET6 && address.is_v6()) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(socketAddress);
        return std::memcmp(&v6->sin6_addr, address.to_v6().to_bytes().data(), 16) == 0;
    }
    return false;
}

} // namespace

void NetworkPolicy::set(Settings settings) {
    // Built before the lock is taken, so the allocation does not hold up readers.
    auto shared = std::make_shared<const Settings>(std::move(settings));
    std::lock_guard lock(policyMutex());
    policySlot() = std::move(shared);
}

void NetworkPolicy::clear() {
    std::lock_guard lock(policyMutex());
    // Drops only the slot's reference: a caller that got the settings from current() can go on
    // using them.
    policySlot().reset();
}

std::shared_ptr<const NetworkPolicy::Settings> NetworkPolicy::current() {
    std::lock_guard lock(policyMutex());
    return policySlot();
}

std::optional<std::string> NetworkPolicy::internalAddressKind(const std::string& text) {
    const std::optional<asio::ip::address> address = plainAddress(text);
    if (!address)
        return std::nullopt;
    if (address->is_v4())
        return internalV4Kind(address->to_v4());
    const asio::ip::address_v6 v6 = address->to_v6();
    const auto b = v6.to_bytes();
    if (v6.is_loopback())
        return "a loopback address";
    if (v6.is_unspecified())
        return "an unspecified address";
    if (v6.is_link_local())
        return "a link-local address";
    // Masking the lowest bit accepts both 0xFC and 0xFD as first byte, which together make up
    // fc00::/7.
    if ((b[0] & 0xFE) == 0xFC)
        return "a private address";
    if (v6.is_multicast())
        return "a multicast address";
    return std::nullopt;
}

bool NetworkPolicy::isLocalInterfaceAddress(const std::string& text) {
    const std::optional<asio::ip::address> address = plainAddress(text);
    if (!address)
        return false;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return false;
    bool local = false;
    for (const ifaddrs* entry = interfaces; entry != nullptr && !local; entry = entry->ifa_next) {
        // The flag is tested first because the broadcast field shares its storage with the peer
        // address of a point-to-point link.
        local = sameAddress(*address, entry->ifa_addr) ||
                ((entry->ifa_flags & IFF_BROADCAST) != 0 && sameAddress(*address, entry->ifa_broadaddr));
    }
    ::freeifaddrs(interfaces);
    return local;
}

std::optional<std::string> NetworkPolicy::fetchRefusal(const std::string& host, const std::string& address) {
    // One snapshot serves the whole check, so a concurrent set() or clear() cannot change the host
    // list during the loop.
    const std::shared_ptr<const Settings> policy = current();
    if (policy == nullptr)
        return std::nullopt;
    std::optional<std::string> kind = internalAddressKind(address);
    // The interface list is read only when the range test found nothing, which spares a system
    // query for addresses already known to be internal.
    if (!kind && isLocalInterfaceAddress(address))
        kind = "an address of this machine";
    if (!kind)
        return std::nullopt;
    const std::string name = canonicalHost(host);
    // Both sides go through canonicalHost(), so an allowed "[0:0::1]" matches a URL host written
    // "::1". The match is on the whole host; an allowed name does not cover its subdomains.
    for (const std::string& allowed : policy->internalFetchHosts)
        if (canonicalHost(allowed) == name)
            return std::nullopt;
    return "the network policy refuses " + host + " (" + address + "): " + *kind +
           ", and the policy does not allow this host to reach one";
}

} // namespace zentrova
