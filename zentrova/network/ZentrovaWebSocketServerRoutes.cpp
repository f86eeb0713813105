// The control server's HTTP side: health check, asset downloads and uploads, preflights, and the
// access checks of WebSocket upgrades and asset requests.
#include <zentrova/network/ZentrovaWebSocketServerImpl.h>

#include <zentrova/core/Logger.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string_view>

namespace zentrova {

namespace {

constexpr const char* kDownloadTemplate = "/assets/{type:system|user|output}/{filepath:.+}";
constexpr const char* kUploadTemplate = "/assets/{type:system|user|output}";

http::HttpResponse unauthorized() {
    http::HttpResponse response = http::HttpResponse::plainText(401, "Unauthorized", "401 Unauthorized");
    response.headers["WWW-Authenticate"] = "Bearer";
    return response;
}

bool holdsControlBytes(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return true;
    return false;
}

// Equal texts, compared in time that depends on neither text: digests of both, compared whole.
bool sameSecret(std::string_view given, std::string_view expected) {
    unsigned char a[EVP_MAX_MD_SIZE];
    unsigned char b[EVP_MAX_MD_SIZE];
    unsigned int aLength = 0;
    unsigned int bLength = 0;
    if (EVP_Digest(given.data(), given.size(), a, &aLength, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(expected.data(), expected.size(), b, &bLength, EVP_sha256(), nullptr) != 1 || aLength != bLength)
        return false;
    return CRYPTO_memcmp(a, b, aLength) == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The values of the "token" parameters of a target's query string.
std::vector<std::string> queryTokens(const std::string& target) {
    std::vector<std::string> tokens;
    const std::size_t query = target.find('?');
    if (query == std::string::npos)
        return tokens;
    std::size_t start = query + 1;
    while (start <= target.size()) {
        std::size_t end = target.find('&', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string_view parameter(target.data() + start, end - start);
        if (parameter.rfind("token=", 0) == 0)
            tokens.push_back(percentDecoded(parameter.substr(6)));
        start = end + 1;
    }
    return tokens;
}

} // namespace

void ZentrovaWebSocketServer::Impl::registerRoutes() {
    using http::HttpMethod;
    server->onHttpRequest(
        HttpMethod::GET, "/health", [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
            response = http::HttpResponse::plainText(200, "OK",
                                                     "OK - Zentrova SDK Version " +
                                                         ZentrovaSDK::getVersionName() + " (build " +
                                                         std::to_string(ZentrovaSDK::getBuildNumber()) + ")");
        });
    auto download = [this](http::HttpRequest& request, http::HttpResponse& response, const auto& parameters) {
        handleDownload(request, response, parameters);
    };
    server->onHttpRequest(HttpMethod::GET, kDownloadTemplate, download);
    server->onHttpRequest(HttpMethod::HEAD, kDownloadTemplate, download);
    server->onHttpRequest(HttpMethod::POST, kUploadTemplate,
                          [this](http::HttpRequest& request, http::HttpResponse& response, const auto& parameters) {
                              handleUpload(request, response, parameters);
                          });
    registerOptionsHandler(kDownloadTemplate, "GET, HEAD, OPTIONS");
    registerOptionsHandler(kUploadTemplate, "POST, OPTIONS");

    const bool originsRestricted = !allowedOrigins.empty() && allowedOrigins.count("*") == 0;
    if (originsRestricted || !access.token.empty())
        server->onValidateWebSocketUpgrade([this](const http::HttpRequest& request) { return validateUpgrade(request); });
}

void ZentrovaWebSocketServer::Impl::registerOptionsHandler(const std::string& pattern,
                                                           const std::string& allowedMethods) {
    http::HttpResponse::CorsConfig cors = assetCors;
    cors.allowedMethods = allowedMethods;
    server->onHttpRequest(http::HttpMethod::OPTIONS, pattern,
                          [cors](http::HttpRequest& request, http::HttpResponse& response, const auto&) {
                              http::HttpResponse::handleCORS(cors, request, response);
                          });
}

std::optional<http::HttpResponse> ZentrovaWebSocketServer::Impl::validateUpgrade(const http::HttpRequest& request) const {
    // A browser always names the page's origin; tools that send none are not a page another site
    // could have planted, so they pass.
    const bool originsRestricted = !allowedOrigins.empty() && allowedOrigins.count("*") == 0;
    if (originsRestricted && request.hasHeader("Origin") && allowedOrigins.count(request.getHeader("Origin")) == 0) {
        Logger::warning("[ZentrovaServer] WebSocket upgrade refused: origin not allowed");
        return http::HttpResponse::plainText(403, "Forbidden", "403 Forbidden - Origin not allowed");
    }
    if (!isAuthorized(request, true)) {
        Logger::warning("[ZentrovaServer] WebSocket upgrade refused: missing or wrong token");
        return unauthorized();
    }
    return std::nullopt;
}

bool ZentrovaWebSocketServer::Impl::isAuthorized(const http::HttpRequest& request, bool acceptQueryToken) const {
    if (access.token.empty())
        return true;
    // Browsers cannot set headers on a WebSocket upgrade: they may carry the token in the query.
    if (acceptQueryToken)
        for (const std::string& token : queryTokens(request.path))
            if (sameSecret(token, access.token))
                return true;
    const std::string authorization = request.getHeader("Authorization");
    static constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() < kScheme.size())
        return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = authorization[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i])
            return false;
    }
    std::string_view given(authorization);
    given.remove_prefix(kScheme.size());
    while (!given.empty() && (given.front() == ' ' || given.front() == '\t'))
        given.remove_prefix(1);
    while (!given.empty() && (given.back() == ' ' || given.back() == '\t'))
        given.remove_suffix(1);
    return sameSecret(given, access.token);
}

std::optional<std::string> ZentrovaWebSocketServer::Impl::resolveAliasDirectory(const std::string& type,
                                                                                http::HttpResponse& refusal) const {
    const Result<ZVAny> resolved = Zentrova::callAction("zentrova", "resolveFilePath", ZVAnyMap{{"path", ZVAny("@" + type)}});
    if (resolved.isError() || resolved.value().type() != ZVAnyType::String) {
        refusal = ZentrovaSDK::isInitialized()
                      ? http::HttpResponse::notFound()
                      : http::HttpResponse::plainText(503, "Service Unavailable", "SDK not initialized");
        return std::nullopt;
    }
    return ZVAny::convert<std::string>(resolved.value());
}

void ZentrovaWebSocketServer::Impl::handleDownload(http::HttpRequest& request, http::HttpResponse& response,
                                                   const websocket::WebSocketServer::RouteParameters& parameters) const {
    const std::string type = parameters.count("type") ? parameters.at("type") : std::string();
    const std::string filepath = parameters.count("filepath") ? parameters.at("filepath") : std::string();
    const std::string asset = websocket::WebSocketServerSession::loggableTarget("@" + type + "/" + filepath);
    bool served = false;
    if (holdsControlBytes(type) || holdsControlBytes(filepath)) {
        response = http::HttpResponse::notFound();
    } else if (!isAuthorized(request, false)) {
        response = unauthorized();
    } else if (const std::optional<std::string> directory = resolveAliasDirectory(type, response)) {
        // Rooted at the alias's own directory: the path cannot leave it, whatever it holds.
        http::HttpFileServer::Config config = fileServerConfig;
        config.rootDirectory = *directory;
        served = http::HttpFileServer::serveFile(request, filepath, config, response);
    }
    if (served)
        Logger::info("[ZentrovaServer] Served file: " + asset);
    else
        Logger::warning("[ZentrovaServer] Failed to serve file: " + asset);
    http::HttpResponse::handleCORS(assetCors, request, response);
}

void ZentrovaWebSocketServer::Impl::handleUpload(http::HttpRequest& request, http::HttpResponse& response,
                                                 const websocket::WebSocketServer::RouteParameters& parameters) const {
    const std::string type = parameters.count("type") ? parameters.at("type") : std::string();
    bool accepted = false;
    if (!isAuthorized(request, false)) {
        response = unauthorized();
    } else if (const std::optional<std::string> directory = resolveAliasDirectory(type, response)) {
        http::HttpFileServer::Config config = fileServerConfig;
        config.uploadDirectory = *directory;
        accepted = http::HttpFileServer::handleFileUpload(request, "/", config, response);
        if (request.onBodyComplete && request.sendResponse) {
            // A streamed body is answered later, through sendResponse: that answer needs the
            // CORS headers too, or a page could not read it.
            http::HttpRequest origin;
            origin.method = request.method;
            if (request.hasHeader("Origin"))
                origin.headers["Origin"] = request.getHeader("Origin");
            request.sendResponse = [cors = assetCors, origin, send = std::move(request.sendResponse)](
                                       const http::HttpResponse& answer) {
                http::HttpResponse withCors = answer;
                http::HttpResponse::handleCORS(cors, origin, withCors);
                send(withCors);
            };
        }
    }
    if (accepted)
        Logger::info("[ZentrovaServer] Received file upload to: @" + type);
    else
        Logger::warning("[ZentrovaServer] Failed to receive file upload to: @" + type);
    http::HttpResponse::handleCORS(assetCors, request, response);
}

} // namespace zentrova
