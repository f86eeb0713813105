#pragma once

#include <netinet/in.h>
#include <string>
#include <vector>

namespace zentrova::sim {

// One IPv4 or IPv6 address of a network interface.
struct InterfaceAddress {
    std::string interfaceName;
    int family = 0; // AF_INET or AF_INET6
    in_addr ipv4{};
    in6_addr ipv6{};
};

// The addresses of the machine's network interfaces (getifaddrs), in the order the system lists
// them. Linux has the same call as the platform, so this is the call itself, with the list copied
// and released at once. Entries without an address, or of another family, are left out.
class InterfaceAddresses {
public:
    InterfaceAddresses() = delete;

    // False (and nothing in out) when the system cannot list the interfaces.
    static bool list(std::vector<InterfaceAddress>& out);
};

} // namespace zentrova::sim
