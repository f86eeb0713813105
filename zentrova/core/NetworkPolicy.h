#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

// How a process that serves untrusted peers wants its other network ends to behave. The control
// server guards its own port; peers that drive it can open more: a WebSocket audio engine or a
// WebSocket server node listens on a port of its own, a stream player or a WebSocket client node
// fetches a URL the peer chose. Under the policy those follow the control server's rules:
//
// - listeners bind the policy's host and admit a client only as the control server would admit
//   it (its token, its origins, its Host check);
// - fetches do not reach this machine, its link or its private networks unless the URL names a
//   host the policy allows: a resolved address is refused when it is internal (isInternalAddress)
//   or one of this machine's own interface addresses (isLocalInterfaceAddress, read at each check,
//   so an address the machine gained since start-up counts too).
//
// Without a policy (a library user who never sets one) every listener and fetch keeps its defaults.
//
// Threads: set and clear from the host thread before serving; any thread may read it.
class NetworkPolicy {
public:
    struct Settings {
        std::string listenHost; // listeners bind it; "" or "*" binds every interface
        std::string token;      // when not empty, listeners' clients must present it
        std::vector<std::string> allowedOrigins; // web pages admitted by listeners; "*" admits every page
        bool strictOrigins = true; // an Origin not listed is refused, also when none is listed
        bool checkHost = true;     // without a token, the Host header must name this server
        // Hosts (names or address literals, as written in URLs) that fetches may reach on an
        // internal or local address.
        std::vector<std::string> internalFetchHosts;
    };

    static void set(Settings settings);
    static void clear();
    // The policy in force, or null.
    static std::shared_ptr<const Settings> current();

    // Why a fetch of a URL naming `host` may not connect to the resolved `address` (text form), or
    // nothing when it may. Always nothing without a policy.
    static std::optional<std::string> fetchRefusal(const std::string& host, const std::string& address);

    // What kind of internal address the text is, as refusals name it ("a private address"), or
    // nothing for an address the world may have, and for text that is no address:
    // - loopback 127.0.0.0/8, ::1; link-local 169.254.0.0/16, fe80::/10; unspecified 0.0.0.0/8, ::;
    // - private 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7; shared 100.64.0.0/10;
    // - multicast 224.0.0.0/4, ff00::/8; broadcast 255.255.255.255;
    // IPv4 ones also in their IPv4-mapped IPv6 form (::ffff:10.0.0.1). A scope ("fe80::1%eth0")
    // does not change the kind.
    static std::optional<std::string> internalAddressKind(const std::string& address);
    static bool isInternalAddress(const std::string& address) { return internalAddressKind(address).has_value(); }

    // Whether the text is an address of one of this machine's interfaces, or the broadcast address
    // of one, as the system lists them now (getifaddrs), IPv4 ones also in their mapped form. A
    // machine's public address is no internal address, but a fetch of it reaches this machine.
    static bool isLocalInterfaceAddress(const std::string& address);
};

} // namespace zentrova
