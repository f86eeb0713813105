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
// - fetches do not reach this machine or its link (a resolved address that is loopback,
//   link-local or unspecified) unless the URL names a host the policy allows.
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
        // internal address.
        std::vector<std::string> internalFetchHosts;
    };

    static void set(Settings settings);
    static void clear();
    // The policy in force, or null.
    static std::shared_ptr<const Settings> current();

    // Why a fetch of a URL naming `host` may not connect to the resolved `address` (text form), or
    // nothing when it may. Always nothing without a policy.
    static std::optional<std::string> fetchRefusal(const std::string& host, const std::string& address);

    // Loopback (127.0.0.0/8, ::1), link-local (169.254.0.0/16, fe80::/10) or unspecified
    // (0.0.0.0/8, ::), IPv4 also when mapped into IPv6. Text that is no address is not internal.
    static bool isInternalAddress(const std::string& address);
};

} // namespace zentrova
