/*
 * Builds a WebSocket server from the network policy in force at the time of the call. The policy's
 * rules go into one access check that the server's upgrade handler owns, so later upgrades are
 * judged by them without asking for the current policy again.
 */
#include <zentrova/network/PolicyListener.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/NetworkPolicy.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/network/http/RequestAccess.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

namespace zentrova {

std::unique_ptr<websocket::WebSocketServer> PolicyListener::create(uint32_t port, const std::string& logPrefix) {
    // Held for the whole call, so host, token and origins come from the same policy even if
    // another replaces it meanwhile.
    const std::shared_ptr<const NetworkPolicy::Settings> policy = NetworkPolicy::current();
    if (policy == nullptr)
        return std::make_unique<websocket::WebSocketServer>(port);

    auto server = std::make_unique<websocket::WebSocketServer>(policy->listenHost, port);
    http::RequestAccess::Settings rules;
    rules.listenHost = policy->listenHost;
    rules.token = policy->token;
    rules.allowedOrigins.insert(policy->allowedOrigins.begin(), policy->allowedOrigins.end());
    rules.strictOrigins = policy->strictOrigins;
    rules.checkHost = policy->checkHost;
    // Installed before the server is returned, so the caller cannot start it without the check.
    server->onValidateWebSocketUpgrade(
        [access = http::RequestAccess(std::move(rules)), logPrefix](const http::HttpRequest& request)
            -> std::optional<http::HttpResponse> {
            // Browsers cannot set headers on an upgrade: the token may come as a query parameter.
            std::optional<http::HttpResponse> refusal = access.check(request, http::RequestAccess::Token::HeaderOrQuery);
            // The refusal's body doubles as the logged reason; an empty result admits the upgrade
            // and logs nothing.
            if (refusal)
                Logger::warning(logPrefix + " Refused " + RepeatedLog::quoted(request.method) + " " +
                                websocket::WebSocketServerSession::loggableTarget(request.path) + ": " +
                                std::string(refusal->body.begin(), refusal->body.end()));
            return refusal;
        });
    return server;
}

} // namespace zentrova
