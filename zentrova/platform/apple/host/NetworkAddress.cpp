/*
 * Finds an interface's IPv4 address by walking the system's interface list, with the default
 * interface name kept in one mutex-guarded, process-wide setting.
 */
#include <zentrova/platform/apple/host/NetworkAddress.h>

#include <zentrova/platform/sim/net/InterfaceAddresses.h>

#include <arpa/inet.h>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace zentrova {

namespace {

struct InterfaceSetting {
    std::mutex mutex;
    std::string name = "en0";
};

// Never destroyed, so threads still running during static teardown can lock the mutex.
InterfaceSetting& interfaceSetting() {
    static InterfaceSetting* const setting = new InterfaceSetting();
    return *setting;
}

} // namespace

std::string NetworkAddress::getWiFiIPAddress() {
    // The name comes back as a copy, so the lock is already released while the interfaces are
    // listed.
    return getWiFiIPAddress(wifiInterfaceName());
}

std::string NetworkAddress::getWiFiIPAddress(const std::string& interfaceName) {
    std::string answer = "error";
    std::vector<sim::InterfaceAddress> addresses;
    if (!sim::InterfaceAddresses::list(addresses))
        return answer;
    // The walk goes on after a match: with several addresses on the interface the last one wins.
    for (const sim::InterfaceAddress& address : addresses) {
        // One interface can appear several times, once per address; its IPv6 entries are skipped
        // here.
        if (address.family != AF_INET || address.interfaceName != interfaceName)
            continue;
        char text[INET_ADDRSTRLEN];
        // A failed conversion leaves the earlier match, or "error", in place.
        if (::inet_ntop(AF_INET, &address.ipv4, text, sizeof text) != nullptr)
            answer = text;
    }
    return answer;
}

std::string NetworkAddress::wifiInterfaceName() {
    InterfaceSetting& setting = interfaceSetting();
    std::lock_guard lock(setting.mutex);
    return setting.name;
}

void NetworkAddress::setWiFiInterfaceName(const std::string& interfaceName) {
    InterfaceSetting& setting = interfaceSetting();
    std::lock_guard lock(setting.mutex);
    setting.name = interfaceName;
}

} // namespace zentrova
