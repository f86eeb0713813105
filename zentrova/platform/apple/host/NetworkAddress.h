#pragma once

#include <string>

namespace zentrova {

// The device's IPv4 address on its Wi-Fi interface, for the address text a remote tool connects to.
class NetworkAddress {
public:
    NetworkAddress() = delete;

    // The last IPv4 address (dotted decimal) the system lists for the Wi-Fi interface, or "error"
    // when it has none or the interfaces cannot be listed. Never fails.
    static std::string getWiFiIPAddress();
    // The same for a named interface.
    static std::string getWiFiIPAddress(const std::string& interfaceName);

    // The interface getWiFiIPAddress() reads: "en0" unless changed (for tests and for machines
    // whose Wi-Fi interface is named otherwise). Any thread.
    static std::string wifiInterfaceName();
    static void setWiFiInterfaceName(const std::string& interfaceName);
};

} // namespace zentrova
