#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/PartialUpload.h>
#include <zentrova/core/UrlRedaction.h>
#include <zentrova/core/ZVAnyJson.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/JsonRpcRequest.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/engines/SecretRedaction.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/network/ZentrovaWebSocketServerImpl.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>

namespace zentrova {

namespace {

// What one upload holds of its body at a time (besides the parser's short tail): 40 uploads at once
// hold a few megabytes, and a 50 MiB body is some 400 hand-overs to the writer.
constexpr std::size_t kUploadPieceBytes = 128 * 1024;

// A request as the debug log may show it: with every "appSecret" value replaced, and quoted as
// every text a peer chose (RepeatedLog::quoted).
std::string loggableRequest(const std::string& text) {
    try {
        return RepeatedLog::quoted(ZVAnyMap::mapToJson(redactSecrets(ZVAnyMap(text))));
    } catch (const std::exception&) {
        // Not a JSON object: shown as sent, unless it may hold the secret all the same.
        return text.find("appSecret") == std::string::npos ? RepeatedLog::quoted(redactUrlSecrets(text))
                                                           : "[request withheld: it names appSecret]";
    }
}

// Replies up to this size are handed over whatever the server holds to send.
constexpr std::size_t kAlwaysTakenReplyBytes = 64 * 1024;

} // namespace

ZentrovaWebSocketServer::Impl::Impl(int32_t portNumber, const std::unordered_set<std::string>& origins,
                                    Access settings)
    : port(portNumber), allowedOrigins(origins), access(std::move(settings)) {
    server = std::make_unique<websocket::WebSocketServer>(access.host, static_cast<uint32_t>(port));
    server->onNewSession([this](websocket::WebSocketSession& session) { onNewSession(session); });
    // The requests one wake-up of the network thread brought in go to the request thread together,
    // and the replies to a run of short ones come back together: on a single core each wake-up is
    // a switch between the two threads, and a pipelining peer's burst is then answered whole.
    server->onOutOfWork([this] { requests.handOver(); });
    requests.setBatchEdges([] { websocket::WebSocketServerSession::gatherHandOvers(); },
                           [] { websocket::WebSocketServerSession::handOverGathered(); });
    applyLimits();

    fileServerConfig.rootDirectory = "/";
    fileServerConfig.maxFileSize = 52428800;
    fileServerConfig.chunkSize = 8388608;
    fileServerConfig.enableRangeRequests = true;
    fileServerConfig.privateAnswers = !access.token.empty();
    fileServerConfig.enableUploads = true;
    fileServerConfig.uploadDirectory = "/";
    fileServerConfig.maxUploadSize = 2147483648ull;
    fileServerConfig.generateUniqueFilenames = true;
    fileServerConfig.allowOverwrite = false;

    assetCors.allowedOrigins = allowedOrigins;
    assetCors.allowedMethods = "POST, GET, HEAD, OPTIONS";
    // A browser sends the token in this header, and asks first whether it may.
    assetCors.allowedHeaders = access.token.empty() ? "Range, Content-Type" : "Range, Content-Type, Authorization";
    assetCors.allowCredentials = false;
    assetCors.maxAge = 86400;

    http::RequestAccess::Settings rules;
    rules.listenHost = access.host;
    rules.token = access.token;
    rules.allowedOrigins = allowedOrigins;
    rules.strictOrigins = access.strictOrigins;
    rules.checkHost = access.checkHost;
    requestAccess = http::RequestAccess(std::move(rules));

    registerRoutes();
}

void ZentrovaWebSocketServer::Impl::applyLimits() {
    websocket::WebSocketServer::Limits network = server->getLimits();
    network.maxMessageBytes = limits.maxMessageBytes;
    network.maxTotalSendQueueBytes = static_cast<std::size_t>(limits.maxTotalSendQueueBytes);
    network.maxTotalReceiveQueueBytes = static_cast<std::size_t>(limits.maxTotalReceiveQueueBytes);
    network.maxReceiveAheadBytes = limits.maxReceiveAheadBytes != 0
                                       ? static_cast<std::size_t>(limits.maxReceiveAheadBytes)
                                       : std::numeric_limits<std::size_t>::max();
    // An upload's body is held one piece at a time, whatever its length.
    network.bodyPieceBytes = kUploadPieceBytes;
    constexpr uint64_t kNoLimit = std::numeric_limits<uint32_t>::max();
    const uint64_t connections = limits.maxConnections != 0 ? limits.maxConnections : kNoLimit;
    const uint64_t perAddress = limits.maxConnectionsPerAddress != 0 ? limits.maxConnectionsPerAddress : connections;
    network.maxConnections = static_cast<std::size_t>(connections);
    network.maxConnectionShare = std::min(1.0, static_cast<double>(perAddress) / static_cast<double>(connections));
    network.maxUncheckedConnections =
        static_cast<std::size_t>(limits.maxUncheckedConnections != 0 ? limits.maxUncheckedConnections : connections);
    network.maxUncheckedShare = 0.25;
    network.idleSessionEviction = limits.idleSessionEviction;
    network.sendStallTimeout = limits.sendStallTimeout;
    network.messageTimeout = limits.messageTimeout;
    // No time-out of 0: one longer than any peer would wait.
    network.headTimeout = limits.headTimeout.count() > 0 ? limits.headTimeout : std::chrono::hours(24 * 365);
    server->setLimits(network);
}

void ZentrovaWebSocketServer::Impl::onNewSession(websocket::WebSocketSession& session) {
    Logger::debug("[ZentrovaServer] New server session started.");
    const uint32_t id = sessionCounter.getNext();
    session.onOpenHandler = [this, id, &session] {
        Logger::debug("[ZentrovaServer] session onOpen");
        createRPCSession(id, session);
    };
    // The request's text goes to the request thread as it came: a message of megabytes is not
    // copied on the network thread, which every other connection waits for meanwhile.
    // The handler belongs to the session, which outlives its calls.
    if (auto* serverSession = dynamic_cast<websocket::WebSocketServerSession*>(&session))
        serverSession->onMessageTakenHandler = [this, id, serverSession](std::vector<uint8_t>&& payload,
                                                                         bool isText) {
            onMessage(id, std::move(payload), isText);
        };
    else
        session.onMessageHandler = [this, id](const std::vector<uint8_t>& payload, bool isText) {
            onMessage(id, std::vector<uint8_t>(payload), isText);
        };
    session.onCloseHandler = [this, id] {
        Logger::debug("[ZentrovaServer] session onClose");
        removeRPCSession(id);
    };
    session.onErrorHandler = [this, id](const std::string& text) {
        Logger::error("[ZentrovaServer] session onError: " + text);
        removeRPCSession(id);
    };
}

void ZentrovaWebSocketServer::Impl::createRPCSession(uint32_t id, websocket::WebSocketSession& session) {
    Logger::debug("[ZentrovaServer] Creating new rpc session.");
    auto* serverSession = dynamic_cast<websocket::WebSocketServerSession*>(&session);
    if (serverSession == nullptr)
        return;
    auto outlet = std::make_shared<Outlet>(serverSession->shared_from_this());
    outlets[id] = outlet;
    // The message limit is what bounds a request's memory: the budget admits every message under
    // it, whatever its shape, and refuses what the accounting did not foresee.
    const uint64_t perByte = ZentrovaJSONRPC::kMaxCostPerRequestByte;
    const uint64_t budget = limits.maxMessageBytes > UINT64_MAX / perByte ? UINT64_MAX : limits.maxMessageBytes * perByte;
    requests.post([this, id, outlet, budget] {
        auto processor = std::make_unique<ZentrovaJSONRPC>();
        processor->setMaxRequestMemoryBytes(static_cast<std::size_t>(budget));
        processor->setEventCallback([outlet](const std::string& notification) { outlet->deliver(notification); });
        RpcSession& entry = rpcSessions[id];
        entry.processor = std::move(processor);
        entry.outlet = outlet;
        Logger::debug("[ZentrovaServer] Number of rpc sessions: " + std::to_string(rpcSessions.size()));
    });
}

void ZentrovaWebSocketServer::Impl::onMessage(uint32_t id, std::vector<uint8_t>&& payload, bool isText) {
    if (!isText)
        return;
    const auto found = outlets.find(id);
    if (found == outlets.end()) {
        Logger::warning("[ZentrovaServer] message received for unknown session ID: " + std::to_string(id));
        return;
    }
    // The session reads nothing more from its socket until this request (and every one it hands
    // over with it) is answered: a peer cannot queue up requests (or their memory) behind a slow
    // one beyond the messages one read brought in. Those come here one after another without
    // waiting for the request thread, which answers them in order.
    // The request counts among those the server holds until its task is gone (answered, or dropped
    // with the thread), also when its session ends first.
    // From here the guard answers for the reads held, also if the hand-over itself fails.
    auto pending = std::make_shared<PendingRequest>(found->second, found->second->holdReads());
    // A short request is read here, once (flat, without building anything); the text of a long one
    // goes to the request thread as it came, where it is read: copying megabytes here would hold
    // up everyone. Either way the one reading goes with it to its answer or refusal.
    // A request that may finish at once (reading a value known small, a listener, setting a value
    // its object sets at once) is answered here when the request thread has nothing to do: the
    // hand-over there and back costs more than the request. So is each of a burst a peer sent without
    // waiting: their replies still leave together, once this thread has taken all that is ready
    // (the network thread hands its sessions what it sent at the end of each wake-up), and on a
    // single core the two threads would otherwise take turns a few requests at a time.
    // Everything else goes to the request thread, which hears of it once this thread has taken all
    // that is ready (onOutOfWork). Whether it finishes at once is known only from the request and its
    // object; the method its flat reading names only picks those worth a look.
    if (payload.size() > JsonRpcRequest::kFlatTextBytes) {
        requests.post(
            [this, id, message = std::make_shared<std::vector<uint8_t>>(std::move(payload)), pending]() mutable {
                try {
                    auto request = std::make_shared<JsonRpcRequest>(
                        std::string(reinterpret_cast<const char*>(message->data()), message->size()));
                    message.reset();
                    answer(id, request, pending, RequestTurn::From::RequestThread);
                } catch (...) {
                    pending->failWithCurrentException();
                }
            },
            SerialTaskThread::Wake::AtHandOver);
        return;
    }
    auto request = std::make_shared<JsonRpcRequest>(std::string(payload.begin(), payload.end()));
    const std::string_view method = request->flatMethod();
    const bool mayFinishAtOnce =
        method == "getValue" || method == "setValue" || method == "addEventListener" || method == "removeEventListener";
    auto task = [this, id, request = std::move(request), pending = std::move(pending)](bool here) {
        try {
            return answer(id, request, pending,
                          here ? RequestTurn::From::NetworkThread : RequestTurn::From::RequestThread);
        } catch (...) {
            pending->failWithCurrentException();
        }
        return true;
    };
    if (mayFinishAtOnce)
        requests.postOrTryHere(std::move(task), SerialTaskThread::Wake::AtHandOver);
    else
        requests.post([task = std::move(task)]() mutable { task(false); }, SerialTaskThread::Wake::AtHandOver);
}

bool ZentrovaWebSocketServer::Impl::answer(uint32_t id, const std::shared_ptr<JsonRpcRequest>& request,
                                           const std::shared_ptr<PendingRequest>& pending, RequestTurn::From from) {
    const auto found = rpcSessions.find(id);
    // A session that is gone, or whose peer takes none of its replies, gets none: the request
    // is not run, and the thread goes on with the next session's at once.
    if (found == rpcSessions.end() || pending->outlet().endSessionIfUnread()) {
        pending->withdraw(); // nobody reads a reply
        return true;
    }
    RpcSession& session = found->second;
    // Its session's turn: behind a reply of the session's on the bulk thread a request waits, in
    // order, on the request thread.
    switch (session.turn.take(from)) {
    case RequestTurn::Go::Now:
        break;
    case RequestTurn::Go::RequestThread:
        return false;
    case RequestTurn::Go::Behind:
        session.turn.wait({request, pending});
        return true;
    }
    const bool here = from == RequestTurn::From::NetworkThread;
    if (Logger::isEnabled(LogLevel::Debug)) {
        // The debug log names each request before it runs: that is the request thread's.
        if (here)
            return false;
        Logger::debug("[ZentrovaServer] session onMessage: " + loggableRequest(request->text()));
    }
    // One rule of room, wherever the request runs: a request that finishes at once has a reply
    // known to be small, costs the thread nothing and always goes. Any other is refused at once,
    // neither made nor held, when the least its reply takes does not fit what the server may hold
    // to send (full of replies its peers do not take): the room is looked at before a byte of the
    // reply is made, a value's known size before the value is copied.
    std::optional<ZentrovaJSONRPC::Answer> answered = session.processor->answerAtOnce(*request);
    if (!answered) {
        if (here)
            return false; // the long way, on the request thread
        if (!pending->outlet().hasRoomFor(session.processor->leastReplyBytes(*request))) {
            pending->answer(sendRoomRefusal(*request));
            return true;
        }
        // A reply whose bulk is known to be large (a download, a long value) is left to the bulk
        // thread once its request is checked: making it here would hold up every other session's
        // requests.
        answered = session.processor->answer(*request, kAlwaysTakenReplyBytes);
    }
    if (answered->finish) {
        makeOnBulkThread(id, session, *request, pending, std::move(*answered));
        return true;
    }
    const std::string& reply = answered->text;
    // The reply and the reads it held go to the session together: one hand-over per request.
    // A reply of one write's size adds nothing that matters to what the server holds; a larger
    // one that finds no room is refused rather than held for a peer that may never take it.
    const bool fits = reply.size() <= kAlwaysTakenReplyBytes || pending->outlet().hasRoomFor(reply.size());
    pending->answer(fits ? reply : sendRoomRefusal(*request));
    return true;
}

void ZentrovaWebSocketServer::Impl::makeOnBulkThread(uint32_t id, RpcSession& session, JsonRpcRequest& request,
                                                     const std::shared_ptr<PendingRequest>& pending,
                                                     ZentrovaJSONRPC::Answer&& answer) {
    // What making the reply holds at its peak, counted from the moment it is accepted until its
    // frames are queued: the result and its text beside it while the text is written, then the
    // text and its frames (a copy of it) while they are built. The file's bytes and their encoding,
    // before, hold less. So the replies accepted never hold more than the room they were given.
    const uint64_t peak = 2 * answer.finishBytes + websocket::WebSocketServerSession::kReplyFrameCost;
    // Refused before a byte of it is made (a download's file read), when it would not fit.
    if (!pending->outlet().hasRoomFor(peak)) {
        pending->answer(sendRoomRefusal(request));
        return;
    }
    // The room is counted from now, so that the requests after this one see it taken while the
    // reply waits for the bulk thread and while it is made.
    auto room = pending->outlet().countHeldForSending(peak);
    bulkReplies.post([this, id, pending, finish = std::move(answer.finish), room = std::move(room)]() mutable {
        try {
            if (!pending->outlet().endSessionIfUnread())
                pending->answer(finish());
            else
                pending->withdraw();
        } catch (...) {
            pending->failWithCurrentException();
        }
        // What the result held (its file too) goes before the session's next request runs.
        finish = nullptr;
        room.reset();
        requests.post([this, id] { bulkReplyDone(id); });
    });
    session.turn.leaveToBulkThread();
}

void ZentrovaWebSocketServer::Impl::bulkReplyDone(uint32_t id) {
    const auto found = rpcSessions.find(id);
    if (found == rpcSessions.end())
        return; // the requests that waited went with the session
    RequestTurn& turn = found->second.turn;
    turn.bulkReplyHandedOver();
    // The requests that waited take their turn as they came, each answered as any other: the next
    // one to leave a reply to the bulk thread makes the rest wait again.
    while (std::optional<RequestTurn::Waiting> next = turn.next()) {
        try {
            answer(id, next->request, next->pending, RequestTurn::From::Waiting);
        } catch (...) {
            next->pending->failWithCurrentException();
        }
    }
}

std::string ZentrovaWebSocketServer::Impl::sendRoomRefusal(JsonRpcRequest& request) const {
    std::string reply = R"({"error":{"code":-32000,"message":)";
    appendJsonText(reply, "Reply refused: the replies waiting to be sent would exceed the limit of " +
                              std::to_string(limits.maxTotalSendQueueBytes) +
                              " bytes (setting maxTotalSendQueueBytes); try again later");
    reply += "}";
    // The request's id, when it has one, so that its peer knows which request this answers.
    if (const std::optional<std::string>& id = request.idText())
        reply += R"(,"id":)" + *id;
    reply += R"(,"jsonrpc":"2.0"})";
    Logger::error("[ZentrovaServer] " + reply);
    return reply;
}

void ZentrovaWebSocketServer::Impl::removeRPCSession(uint32_t id) {
    const auto found = outlets.find(id);
    if (found == outlets.end())
        return;
    // From here nothing reaches the session; the processor goes on the request thread, after the
    // request it may be running.
    const auto session = found->second->detach();
    outlets.erase(found);
    requests.post([this, id] {
        const auto entry = rpcSessions.find(id);
        if (entry == rpcSessions.end())
            return;
        Logger::debug("[ZentrovaServer] Removing rpc session.");
        entry->second.processor->clearEventCallback();
        // The processor removes its listeners as it goes; a notification still on its way finds the
        // outlet detached.
        entry->second.processor.reset();
        rpcSessions.erase(entry);
        Logger::debug("[ZentrovaServer] Number of rpc sessions: " + std::to_string(rpcSessions.size()));
    });
}

void ZentrovaWebSocketServer::Impl::clearRPCSessions() {
    for (auto& [id, outlet] : outlets)
        outlet->detach();
    outlets.clear();
    requests.post([this] {
        for (auto& [id, entry] : rpcSessions) {
            entry.processor->clearEventCallback();
            entry.processor.reset();
        }
        rpcSessions.clear();
    });
}

void ZentrovaWebSocketServer::Impl::removeStalePartialUploads() const {
    // A process killed during an upload leaves the part it was writing; nobody else will remove it.
    if (!ZentrovaRuntime::isInitialized())
        return;
    for (const char* alias : {"@system", "@user", "@output"}) {
        const Result<std::string> directory = ZentrovaRuntime::resolveFilePath(alias);
        if (directory.isError() || directory.value() == alias)
            continue;
        if (const std::size_t removed = PartialUpload::removeStale(directory.value()))
            Logger::info("[ZentrovaServer] Removed " + std::to_string(removed) +
                         " partial upload(s) of a process that ended in " + alias);
    }
}

ZentrovaWebSocketServer::ZentrovaWebSocketServer(int32_t port, const std::unordered_set<std::string>& allowedOrigins)
    : ZentrovaWebSocketServer(port, allowedOrigins, Access{}) {}

ZentrovaWebSocketServer::ZentrovaWebSocketServer(int32_t port, const std::unordered_set<std::string>& allowedOrigins,
                                                 Access access)
    : impl_(std::make_unique<Impl>(port, allowedOrigins, std::move(access))) {}

ZentrovaWebSocketServer::~ZentrovaWebSocketServer() {
    stop();
}

void ZentrovaWebSocketServer::start() const {
    if (impl_->running.load()) {
        Logger::warning("[ZentrovaServer] WebSocket server is already running.");
        return;
    }
    // Peers of this port are not trusted: from now on objects take file paths only inside the
    // asset directories.
    ZentrovaSDK::setFilePathsRestricted(true);
    ZentrovaSDK::setResourceLimits(impl_->limits.resources);
    impl_->removeStalePartialUploads();
    impl_->requests.start();
    impl_->bulkReplies.start();
    impl_->uploads.start();
    impl_->server->start();
    impl_->running.store(true);
    Logger::info("[ZentrovaServer] WebSocket server started on port " + std::to_string(getPort()));
}

void ZentrovaWebSocketServer::stop() const {
    if (!impl_->running.load()) {
        Logger::warning("[ZentrovaServer] WebSocket server is not running.");
        return;
    }
    impl_->server->stop();
    // The network thread has joined: the sessions it shut down reported nothing, so their
    // processors go here, after the requests still queued (a request under way finishes first).
    impl_->clearRPCSessions();
    // Replies still to be made find their sessions gone and are not made; what waited for them
    // goes with the processors.
    impl_->bulkReplies.stop();
    impl_->requests.stop();
    // What the sessions handed it still runs: their answers go nowhere, their partial files go.
    impl_->uploads.stop();
    impl_->running.store(false);
    Logger::info("[ZentrovaServer] WebSocket server stopped.");
}

void ZentrovaWebSocketServer::setLimits(const Limits& limits) const {
    impl_->limits = limits;
    impl_->applyLimits();
}

ResourceLimits::Settings ZentrovaWebSocketServer::defaultResourceLimits() {
    ResourceLimits::Settings limits;
    limits.maxDecodedAudioBytes = 128u * 1024 * 1024;
    limits.maxEngines = 32;
    limits.maxNodesPerGraph = 256;
    // Each bus costs storage and work in every block: a count a peer writes in a graph never
    // makes a node of millions of buses.
    limits.maxBusesPerNode = 64;
    limits.maxSampleSeconds = 60;
    limits.maxNodeThreads = 64;
    limits.maxRenderSeconds = 3600;
    limits.maxOutputBytes = 1024ull * 1024 * 1024;
    // Eight files decoded at the per-file limit, or some 45 minutes of 48 kHz stereo, all peers
    // together: a host's memory of a few GB keeps room for everything else.
    limits.maxBufferedAudioBytes = 1024ull * 1024 * 1024;
    return limits;
}

ZentrovaWebSocketServer::Limits ZentrovaWebSocketServer::getLimits() const {
    return impl_->limits;
}

bool ZentrovaWebSocketServer::isRunning() const {
    return impl_->running.load();
}

uint32_t ZentrovaWebSocketServer::getPort() const {
    return impl_->server->getPort();
}

} // namespace zentrova
