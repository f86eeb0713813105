#pragma once

// The control server's private state, shared by its two sources: sessions and life cycle
// (ZentrovaWebSocketServer.cpp), routes and access checks (ZentrovaWebSocketServerRoutes.cpp).

#include <zentrova/core/Counter.h>
#include <zentrova/engines/JsonRpcRequest.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/network/Outlet.h>
#include <zentrova/network/PendingRequest.h>
#include <zentrova/network/RequestTurn.h>
#include <zentrova/network/SerialTaskThread.h>
#include <zentrova/network/ZentrovaWebSocketServer.h>
#include <zentrova/network/http/HttpFileServer.h>
#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/HttpResponse.h>
#include <zentrova/network/http/RequestAccess.h>
#include <zentrova/network/websocket/WebSocketServer.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zentrova {

namespace websocket {
class WebSocketSession;
class WebSocketServerSession;
} // namespace websocket

class ZentrovaWebSocketServer::Impl {
public:
    struct RpcSession {
        std::unique_ptr<ZentrovaJSONRPC> processor;
        std::shared_ptr<Outlet> outlet;
        // Where its next request is answered, and the requests waiting behind its reply on the
        // bulk thread (other sessions' do not wait for it).
        RequestTurn turn;
    };

    Impl(int32_t port, const std::unordered_set<std::string>& allowedOrigins, Access access);

    // The control server's limits, handed to the WebSocket server (host thread, before start).
    void applyLimits();
    // Host thread, at start: partial uploads left in the asset directories by a process that died.
    void removeStalePartialUploads() const;

    // Sessions (network thread). Each posts the processor's part to the request thread.
    void onNewSession(websocket::WebSocketSession& session);
    void createRPCSession(uint32_t id, websocket::WebSocketSession& session);
    void onMessage(uint32_t id, std::vector<uint8_t>&& payload, bool isText);
    void removeRPCSession(uint32_t id);
    // After the network thread has joined: sessions that ended without a report.
    void clearRPCSessions();

    // Requests (request thread, and the network thread while the request thread has nothing to do).
    // The one way a request is answered, wherever it runs: in its session's turn (RequestTurn), by
    // one rule of room (a request that finishes at once always goes; any other is refused when what
    // the server may hold to send is full, before it runs), a large reply left to the bulk thread.
    // From the network thread only a request that finishes at once is answered; false, with
    // nothing done, for any other, which goes to the request thread.
    bool answer(uint32_t id, const std::shared_ptr<JsonRpcRequest>& request,
                const std::shared_ptr<PendingRequest>& pending, RequestTurn::From from);
    // A reply left to the bulk thread (a download's bytes, encoded; a large value), its request
    // checked: refused at once when it would not fit what the server may hold to send, otherwise
    // made there with the room it will take counted from now, the session's turn held until it is
    // handed over.
    void makeOnBulkThread(uint32_t id, RpcSession& session, JsonRpcRequest& request,
                          const std::shared_ptr<PendingRequest>& pending, ZentrovaJSONRPC::Answer&& answer);
    // The session's bulk reply is handed over: its waiting requests take their turn.
    void bulkReplyDone(uint32_t id);
    // The error reply to a request whose reply finds no room among those waiting to be sent.
    std::string sendRoomRefusal(JsonRpcRequest& request) const;

    // Routes (network thread).
    void registerRoutes();
    void registerOptionsHandler(const std::string& pattern, const std::string& allowedMethods);
    void handleDownload(http::HttpRequest& request, http::HttpResponse& response,
                        const websocket::WebSocketServer::RouteParameters& parameters) const;
    void handleUpload(http::HttpRequest& request, http::HttpResponse& response,
                      const websocket::WebSocketServer::RouteParameters& parameters) const;
    // The head check of a route (or of upgrades): the access rules, logged, with CORS on a 401.
    websocket::WebSocketServer::RequestValidator admission(http::RequestAccess::Token token) const;
    // The directory of an asset alias, or the answer that refuses the request.
    std::optional<std::string> resolveAliasDirectory(const std::string& type, http::HttpResponse& refusal) const;

    // Set at construction.
    const int32_t port;
    const std::unordered_set<std::string> allowedOrigins;
    const Access access;
    http::HttpFileServer::Config fileServerConfig;
    http::HttpResponse::CorsConfig assetCors;
    http::RequestAccess requestAccess;
    // Host threads.
    Limits limits;
    std::atomic<bool> running{false};
    std::unique_ptr<websocket::WebSocketServer> server;
    Counter sessionCounter;
    // Network thread (host thread only once it has joined): where each open session's replies go.
    std::map<uint32_t, std::shared_ptr<Outlet>> outlets;
    // Request thread: the processors. Requests run there, off the network thread, one at a time
    // and in the order they came; a session reads more from its socket only once the replies to
    // the requests it handed over are queued, so a session holds at most the messages of one read.
    SerialTaskThread requests;
    std::map<uint32_t, RpcSession> rpcSessions;
    // The bulk thread: makes the replies too large to make on the request thread (a download's
    // bytes read, Base64-encoded and written as JSON, seconds for a few of them on a loaded
    // machine) while it answers every other session's requests. It touches no object, only what
    // the request left to make, in the order they were left.
    SerialTaskThread bulkReplies;
    // The upload writer: a thread of its own (the same kind of queue as the request thread) that
    // parses upload bodies and writes them to disk piece by piece, so neither the network thread
    // nor a long request waits for the disk. Each upload has one piece with it at a time.
    mutable SerialTaskThread uploads; // posted to from the (const) route handlers
};

} // namespace zentrova
