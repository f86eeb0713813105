#pragma once

#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/HttpResponse.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace zentrova::http {

// Who may use a server's port, decided from a request's head alone, before anything else is done
// with the request (no body byte read, no handshake answered): the web page that sent it (Origin),
// the name it was addressed to (Host) and a shared token.
//
// Requests without an Origin header (curl, native clients) are not pages another site could have
// planted, so the origin list never refuses them. A page on a name that an attacker rebinds to this
// machine (DNS rebinding) carries its own name in Host; the Host check refuses it when no token
// guards the port.
//
// Threads: immutable after construction; check() may run on any thread.
class RequestAccess {
public:
    struct Settings {
        std::string listenHost; // the address the server listens on; "", "*", "0.0.0.0", "::" for every interface
        std::string token;      // required of every checked request when not empty
        std::unordered_set<std::string> allowedOrigins; // exact texts; "*" admits every page
        // An Origin not among allowedOrigins is refused, also when the set is empty. When false,
        // only a set that names origins without "*" refuses the others.
        bool strictOrigins = false;
        // Without a token, the Host header must name the listen address (any address literal when
        // listening on every interface), "localhost" or the host of an allowed origin.
        bool checkHost = false;
    };

    // Where a token may come from. Browsers cannot set headers on a WebSocket upgrade, so upgrades
    // may carry it as a "token" query parameter; preflights never carry credentials.
    enum class Token { NotChecked, Header, HeaderOrQuery };

    RequestAccess() = default;
    explicit RequestAccess(Settings settings);

    // No value admits the request; otherwise the answer that refuses it: 403 "Forbidden" for a page
    // or a host name not allowed, 401 "Unauthorized" (with WWW-Authenticate: Bearer) for a missing
    // or wrong token.
    std::optional<HttpResponse> check(const HttpRequest& request, Token token) const;

    bool originAdmitted(const HttpRequest& request) const;
    bool hostAdmitted(const HttpRequest& request) const;
    bool tokenPresented(const HttpRequest& request, bool acceptQueryToken) const;

    const Settings& settings() const { return settings_; }

    // The host of an origin ("https://app.example:8443" gives "app.example"), lower case, or "".
    static std::string originHost(const std::string& origin);
    // Equal texts, compared in time that depends on neither text.
    static bool sameSecret(const std::string& given, const std::string& expected);

private:
    bool hostNameAllowed(const std::string& name) const;

    Settings settings_;
    std::unordered_set<std::string> allowedHostNames_; // lower case, brackets removed
    bool anyAddressLiteral_ = false;                    // listening on every interface
};

} // namespace zentrova::http
