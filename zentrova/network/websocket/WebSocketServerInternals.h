#pragma once

// The private state of a WebSocketServer, shared by its two sources: life cycle, sessions and
// routes (WebSocketServer.cpp), accepting and admitting connections (WebSocketServerAccept.cpp).

#include <zentrova/network/http/RoutePattern.h>
#include <zentrova/network/websocket/ConnectionTable.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zentrova::websocket {

struct WebSocketServer::Internals : std::enable_shared_from_this<Internals> {
    struct HttpRequestHandler {
        http::HttpMethod method;
        http::RoutePattern routePattern;
        HttpHandler handler;
        RouteOptions options;
    };

    Internals(const std::string& host, uint32_t port, bool secure, const std::string& certificateFile,
              const std::string& keyFile);
    ~Internals();

    void openAcceptor(const asio::ip::tcp::endpoint& endpoint);
    void startServer();
    void stopServer();
    void stopWork();
    void joinStoppedThread();
    void run();
    // The event loop of the network thread, until it is stopped or has nothing left to wait for.
    void runUntilOutOfWork();

    // Accepting and admitting (WebSocketServerAccept.cpp), network thread.
    void accept();
    void onAccept(const std::error_code& ec, asio::ip::tcp::socket socket);
    bool acceptWaiting();
    // A new connection finds room in the unchecked pool, or one there that may be pushed out.
    bool uncheckedRoom();
    void pauseForUncheckedRoom();
    // False when the unchecked pool is stretched to its end with connections too young to push out.
    bool takeConnection(asio::ip::tcp::socket socket);
    void pauseAccepting(const std::error_code& ec);
    // Under sessionsMutex: pushes out unchecked connections until at most `keep` remain, or none
    // may go; `newcomer` is the address of the connection room is made for (null: none).
    void trimUnchecked(const std::string* newcomer, std::size_t keep,
                       std::vector<std::shared_ptr<WebSocketServerSession>>& dropped);
    // What of an HTTP head waits unread in a plain connection's socket, looked at without taking it
    // (Nothing for TLS).
    enum class HeadSeen { Nothing, Part, Whole };
    HeadSeen peekHead(int descriptor);
    // Under sessionsMutex, for the table's choices: whether a connection's whole head waits in its
    // socket, not read yet. Every choice that may push one out, or count one as room, asks it.
    ConnectionTable::WholeHeadWaiting headWaiting();
    // A connection closed at once, before it takes a place in the unchecked pool.
    bool refusedAtAccept(HeadSeen seen, const std::string& address);
    // A connection's first bytes were read, and were not a whole head (see Session::setHeadStarted).
    void onHeadStarted(uint32_t id);
    // A connection whose head passed its checks (or was refused) asks for a slot of the pool its
    // request needs (see Session::setAdmission).
    std::string admit(uint32_t id, WebSocketServerSession::Slot slot);
    // Under sessionsMutex: closes the open session idle longest (past limits.idleSessionEviction)
    // of `from`, or with `from` null of the address holding the most, and frees its slot; false
    // when none is idle that long. `limit` names the limit reached, `newcomer` who needs the slot.
    bool closeIdleSession(const std::string* from, const std::string& limit, const std::string& newcomer);
    // A connection's last answer is out: it gives back its slot (see Session::setAnswered).
    void onAnswered(uint32_t id);

    // Sessions (WebSocketServer.cpp).
    // Under sessionsMutex.
    // `wholeHead`: its whole head was waiting when it was taken (see ConnectionTable::admitUnchecked).
    void addSession(uint32_t id, const std::shared_ptr<WebSocketServerSession>& session,
                    const std::string& address, bool wholeHead);
    void forgetSession(uint32_t id);
    void forgetAllSessions();
    void removeSession(uint32_t id);
    void relieveSendQueues();
    const HttpRequestHandler* findRoute(const http::HttpRequest& request, RouteParameters& parameters) const;
    void internalHttpRequestHandler(http::HttpRequest& request, http::HttpResponse& response);
    std::optional<http::HttpResponse> checkHttpHead(http::HttpRequest& request) const;
    bool onNetworkThread() const { return networkThreadId.load() == std::this_thread::get_id(); }
    // asio opens and accepts without close-on-exec: a process the host starts would inherit the
    // listening socket, keep the port taken after the server stops, and hold accepted connections
    // open after the server closed them.
    static void closeOnExec(int descriptor);

    // Declared first so that it is destroyed last: every socket and timer belongs to it.
    asio::io_context ioContext;
    asio::ip::tcp::acceptor acceptor{ioContext};
    asio::ip::tcp::endpoint boundEndpoint;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    // Network thread only.
    asio::steady_timer acceptPause{ioContext};
    std::vector<char> peekBuffer;                       // what peekHead looks at
    uint64_t refusedIncomplete = 0;                     // since the last log line about it
    std::chrono::steady_clock::time_point refusedIncompleteNoted{};
    bool outOfDescriptors = false; // logged once per shortage

    // Guarded by sessionsMutex. Every connection is in `sessions` and in `table`, which keeps
    // which pool it counts in.
    std::unordered_map<uint32_t, std::shared_ptr<WebSocketServerSession>> sessions;
    ConnectionTable table;
    uint64_t uncheckedDropped = 0; // since the last log line about it
    std::chrono::steady_clock::time_point uncheckedDropNoted{};
    std::mutex sessionsMutex;
    std::atomic<uint32_t> nextSessionId{0};
    // What every connection has queued to send; its over-limit call is set by the first start().
    const std::shared_ptr<WebSocketServerSession::SharedSendQueue> sendQueue =
        std::make_shared<WebSocketServerSession::SharedSendQueue>();
    // What every connection holds of the messages it received, and who waits for room in it.
    const std::shared_ptr<WebSocketServerSession::SharedReceiveQueue> receiveQueue =
        std::make_shared<WebSocketServerSession::SharedReceiveQueue>();

    // start() and stop() may come from different threads.
    std::mutex lifecycleMutex;
    std::thread serverThread;
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> networkThreadId{};
    std::atomic<uint64_t> runNumber{0}; // counts start()s

    // Set before start().
    NewSessionHandler onNewSessionHandler = [](WebSocketSession&) {};
    std::function<void()> outOfWorkHandler;
    std::vector<HttpRequestHandler> httpRequestHandlers;
    PathValidator pathValidator;
    UpgradeValidator upgradeValidator;
    Limits limits;
    // Connections held at once, in any pool: what the descriptor limit leaves for them. The
    // pools' own bounds are set by start() into `table`, from limits and the descriptor limit.
    std::size_t heldLimit = 0;
    const bool secure;
    asio::ssl::context sslContext{asio::ssl::context::tls_server};
};


} // namespace zentrova::websocket
