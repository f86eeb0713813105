/*
 * Walks the linked list that getifaddrs allocates and copies each IPv4 or IPv6 entry into a struct
 * of its own, so the list can be freed before returning.
 */
#include <zentrova/platform/sim/net/InterfaceAddresses.h>

#include <ifaddrs.h>
#include <sys/socket.h>

namespace zentrova::sim {

bool InterfaceAddresses::list(std::vector<InterfaceAddress>& out) {
    out.clear();
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0)
        return false;
    for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
        // The system may list an interface with a null address, and the family is read through
        // that pointer below.
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr)
            continue;
        InterfaceAddress address;
        address.interfaceName = entry->ifa_name;
        address.family = entry->ifa_addr->sa_family;
        if (address.family == AF_INET)
            address.ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        else if (address.family == AF_INET6)
            address.ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        else
            continue;
        out.push_back(address);
    }
    ::freeifaddrs(head);
    return true;
}

} // namespace zentrova::sim
