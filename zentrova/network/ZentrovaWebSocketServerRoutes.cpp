// The control server's HTTP side: health check, asset downloads and uploads, preflights, and the
// access checks of WebSocket upgrades and asset requests.
#include <zentrova/network/ZentrovaWebSocketServerImpl.h>

#include <zentrova/core/Logger.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>
#include <zentrova/objects/ZentrovaRuntime.h>


#include <cstdlib>
#include <memory>

namespace zentrova {

namespace {

constexpr const char* kDownloadTemplate = "/assets/{type:system|user|output}/{filepath:.+}";
constexpr const char* kUploadTemplate = "/assets/{type:system|user|output}";

bool holdsControlBytes(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return true;
    return false;
}

} // namespace

void ZentrovaWebSocketServer::Impl::registerRoutes() {
    using http::HttpMethod;
    using Route = websocket::WebSocketServer::RouteOptions;
    using Token = http::RequestAccess::Token;
    // Every route but the health check decides who may use it on the request head, before any
    // body byte is read; only uploads take a body. The health check and the preflights need no
    // token: they are answered from the server's reserve, so that nobody without the token takes
    // a slot from someone with it.
    server->onHttpRequest(
        HttpMethod::GET, "/health",
        [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
            response = http::HttpResponse::plainText(200, "OK",
                                                     "OK - Zentrova SDK Version " +
                                                         ZentrovaSDK::getVersionName() + " (build " +
                                                         std::to_string(ZentrovaSDK::getBuildNumber()) + ")");
        },
        Route{false, {}, false, true});
    auto download = [this](http::HttpRequest& request, http::HttpResponse& response, const auto& parameters) {
        handleDownload(request, response, parameters);
    };
    server->onHttpRequest(HttpMethod::GET, kDownloadTemplate, download, Route{false, admission(Token::Header)});
    server->onHttpRequest(HttpMethod::HEAD, kDownloadTemplate, download, Route{false, admission(Token::Header)});
    server->onHttpRequest(
        HttpMethod::POST, kUploadTemplate,
        [this](http::HttpRequest& request, http::HttpResponse& response, const auto& parameters) {
            handleUpload(request, response, parameters);
        },
        Route{true, admission(Token::Header), true});
    registerOptionsHandler(kDownloadTemplate, "GET, HEAD, OPTIONS");
    registerOptionsHandler(kUploadTemplate, "POST, OPTIONS");
    server->onValidateWebSocketUpgrade(admission(Token::HeaderOrQuery));
}

websocket::WebSocketServer::RequestValidator ZentrovaWebSocketServer::Impl::admission(http::RequestAccess::Token token) const {
    return [this, token](const http::HttpRequest& request) -> std::optional<http::HttpResponse> {
        std::optional<http::HttpResponse> refusal = requestAccess.check(request, token);
        if (!refusal)
            return std::nullopt;
        Logger::warning("[ZentrovaServer] Refused " + RepeatedLog::quoted(request.method) + " " +
                        websocket::WebSocketServerSession::loggableTarget(request.path) + ": " +
                        std::string(refusal->body.begin(), refusal->body.end()));
        // A page that may ask but did not bring the token can read why (preflights are never
        // asked for a token, so this is no preflight answer).
        if (refusal->statusCode == 401)
            http::HttpResponse::handleCORS(assetCors, request, *refusal);
        return refusal;
    };
}

void ZentrovaWebSocketServer::Impl::registerOptionsHandler(const std::string& pattern,
                                                           const std::string& allowedMethods) {
    http::HttpResponse::CorsConfig cors = assetCors;
    cors.allowedMethods = allowedMethods;
    // Browsers send no credentials with a preflight: its page and host are checked, not the token.
    server->onHttpRequest(
        http::HttpMethod::OPTIONS, pattern,
        [cors](http::HttpRequest& request, http::HttpResponse& response, const auto&) {
            http::HttpResponse::handleCORS(cors, request, response);
        },
        websocket::WebSocketServer::RouteOptions{false, admission(http::RequestAccess::Token::NotChecked), false, true});
}

std::optional<std::string> ZentrovaWebSocketServer::Impl::resolveAliasDirectory(const std::string& type,
                                                                                http::HttpResponse& refusal) const {
    // Network thread. The asset policy answers on any thread; the object model does not (its store
    // is filed and searched by the request thread alone), so the alias is not resolved through an
    // action of the "zentrova" object here.
    if (!ZentrovaRuntime::isInitialized()) {
        refusal = http::HttpResponse::plainText(503, "Service Unavailable", "SDK not initialized");
        return std::nullopt;
    }
    const std::string alias = "@" + type;
    const Result<std::string> resolved = ZentrovaRuntime::resolveFilePath(alias);
    // An alias that comes back unchanged had no asset directory to resolve to.
    if (resolved.isError() || resolved.value() == alias) {
        refusal = http::HttpResponse::notFound();
        return std::nullopt;
    }
    return resolved.value();
}

void ZentrovaWebSocketServer::Impl::handleDownload(http::HttpRequest& request, http::HttpResponse& response,
                                                   const websocket::WebSocketServer::RouteParameters& parameters) const {
    const std::string type = parameters.count("type") ? parameters.at("type") : std::string();
    const std::string filepath = parameters.count("filepath") ? parameters.at("filepath") : std::string();
    const std::string asset = websocket::WebSocketServerSession::loggableTarget("@" + type + "/" + filepath);
    bool served = false;
    if (holdsControlBytes(type) || holdsControlBytes(filepath)) {
        response = http::HttpResponse::notFound();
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
    // One limit over the three asset directories together: the length the head announces is
    // reserved before a byte of it is stored, so uploads admitted together never pass it together.
    // Each file counts as stored when it is placed; the rest goes back when the body ends (the
    // parser, which holds the reservation, goes then).
    auto reservation = std::make_shared<AssetSpaceReservation>();
    {
        uint64_t announced = 0;
        if (request.hasHeader("Content-Length"))
            announced = std::strtoull(request.getHeader("Content-Length").c_str(), nullptr, 10);
        if (const std::optional<Error> full = ZentrovaSDK::reserveOutputSpace(announced, {}, *reservation)) {
            Logger::warning("[ZentrovaServer] Refused file upload to: @" + type + ": " + full->message);
            response = http::HttpResponse::plainText(413, "Payload Too Large", full->message);
            http::HttpResponse::handleCORS(assetCors, request, response);
            return;
        }
    }
    if (const std::optional<std::string> directory = resolveAliasDirectory(type, response)) {
        http::HttpFileServer::Config config = fileServerConfig;
        config.uploadDirectory = *directory;
        // Each file's name counts for the file it holds, in place of the one it replaced.
        config.onFileStored = [reservation](const std::string& path, uint64_t bytes) { reservation->store(path, bytes); };
        accepted = http::HttpFileServer::handleFileUpload(request, "/", config, response);
        if (request.onBodyChunk) {
            // Parsing and disk writes run on the upload writer, never on the network thread.
            request.bodyWorker = [this](std::function<void()> task) { uploads.post(std::move(task)); };
        }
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
