#pragma once

#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/HttpResponse.h>
#include <zentrova/network/websocket/DirectPayload.h>
#include <zentrova/network/websocket/HeartbeatMonitor.h>
#include <zentrova/network/websocket/ReceiveBudget.h>
#include <zentrova/network/websocket/SendQueueCount.h>
#include <zentrova/network/websocket/SessionStream.h>
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketSession.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentrova::websocket {

// One accepted connection of a WebSocketServer, from accept until its socket closes: the TLS
// handshake, the request head, then either a WebSocket session (frames in and out, heartbeat,
// close handshake) or one HTTP exchange (body whole or streamed, response whole or chunked).
//
// Threads: everything runs on the connection's strand on the server's network thread, except
// send, close, ping and a request's sendResponse, which any thread may call: they copy what they
// are given and post it to the strand, where one queue keeps one write in flight, so messages
// never interleave and no other thread touches the socket.
//
// Always owned through shared pointers; every pending operation holds one, and the heartbeat's
// callbacks hold only weak ones, so the last reference is normally dropped on the network thread.
class WebSocketServerSession : public WebSocketSession,
                               public std::enable_shared_from_this<WebSocketServerSession> {
public:
    using RemovalCallback = std::function<void(uint32_t)>;
    using HttpCallback = std::function<void(http::HttpRequest&, http::HttpResponse&)>;
    using PathValidator = std::function<bool(const std::string&)>;
    using UpgradeValidator = WebSocketServer::UpgradeValidator;
    // The server's route check of a plain request's head, before any body byte is read; it may
    // mark the request as one whose body goes to its handler in pieces.
    using HeadCheck = std::function<std::optional<http::HttpResponse>(http::HttpRequest&)>;

    // What every connection of one server has queued to send, each counting as it counts its own
    // queue, and what the server does when a message takes that total over its limit (any thread).
    struct SharedSendQueue {
        std::atomic<uint64_t> bytes{0};
        std::function<void()> overLimit;
    };

    // What every connection of one server holds of the messages it received and has not let go
    // of, and the connections waiting for room in that total (each resumed on its strand).
    struct SharedReceiveQueue {
        std::atomic<uint64_t> bytes{0};
        std::mutex mutex;
        uint64_t waitingBytes = 0; // guarded by mutex: what the waiting connections hold
        std::vector<std::weak_ptr<WebSocketServerSession>> waiting; // guarded by mutex
    };

    WebSocketServerSession(SessionStream stream, uint32_t sessionId, RemovalCallback onSocketClosed,
                           bool secure, HttpCallback httpRequestCallback, PathValidator pathValidator,
                           WebSocketServer::Limits limits = {}, UpgradeValidator upgradeValidator = {},
                           HeadCheck headCheck = {}, std::shared_ptr<SharedSendQueue> sharedQueue = {},
                           std::shared_ptr<SharedReceiveQueue> sharedReceived = {});
    ~WebSocketServerSession() override;

    WebSocketServerSession(const WebSocketServerSession&) = delete;
    WebSocketServerSession& operator=(const WebSocketServerSession&) = delete;

    // What a connection whose head has been checked needs of the server's pools: a slot for a
    // WebSocket session (which may make room by closing an idle one), a slot for a plain HTTP
    // exchange (which never does), or a place in the reserve for an answer given at once (a
    // request that needs no session, or a refusal).
    enum class Slot { Session, Exchange, Reserve };
    // The server's pools: asked once the head has passed every check (the path, the upgrade and
    // route validators), or was refused, with this session's id and what it needs; an empty
    // answer admits the connection, otherwise it is the limit that refuses it, and the peer gets
    // 503 (a refusal is sent all the same). Without one every connection is admitted. Network
    // thread, before start().
    using Admission = std::function<std::string(uint32_t, Slot)>;
    void setAdmission(Admission admission) { admission_ = std::move(admission); }
    // Told once, with this session's id, when its last answer is written (a response, or a close
    // frame): it holds no slot while the peer reads what is left. Network thread, before start().
    using Answered = std::function<void(uint32_t)>;
    void setAnswered(Answered answered) { answered_ = std::move(answered); }
    // Told once, with this session's id, when the first bytes read were not a whole head: a peer
    // whose head is on its way in pieces (or stalls) may be pushed out of the unchecked pool from
    // then on. Network thread, before start().
    using HeadStarted = std::function<void(uint32_t)>;
    // Whether the bytes hold the empty line that ends a request head, found as this session finds it.
    static bool holdsWholeHead(const char* data, std::size_t size);
    // The socket's number, for a look at its unread bytes; -1 once it is closed.
    int socketHandle() const { return socketFd_.load(); }
    void setHeadStarted(HeadStarted headStarted) { headStarted_ = std::move(headStarted); }

    // Network thread. When set (by the new-session callback), it is called instead of
    // onMessageHandler with the message to keep: an owner that hands messages to another thread
    // takes them without a copy on the network thread.
    std::function<void(std::vector<uint8_t>&& payload, bool isText)> onMessageTakenHandler;

    // Network thread, once, after the server's new-session callback has run.
    void start();

    // Any thread. Text (opcode 1) or binary (opcode 2), cut into frames of maxFrameSize bytes.
    void send(const std::vector<uint8_t>& payload, bool isText, size_t maxFrameSize) override;

    // Any thread. The common path of every frame the session sends.
    void send(const std::vector<uint8_t>& payload, uint8_t opcode, size_t maxFrameSize);

    // Any thread. send of a text or binary message, then releaseReads, handed to the strand as one
    // task: the answer to a message whose handler held the reads.
    void sendThenReleaseReads(std::span<const uint8_t> payload, bool isText, size_t maxFrameSize);

    // Any thread. A message whose frames the caller built (WebSocketFrame::buildMessageFrames,
    // unmasked), counted and handed to the strand as send does it; with releaseHold, then one hold
    // of the reads released there, as sendThenReleaseReads. For a caller that hands messages over
    // under a lock of its own, which another thread (an engine's audio thread) may wait on: it
    // builds the frames, a copy of the whole message, before it takes that lock.
    void sendFrames(std::vector<std::vector<uint8_t>> frames, uint8_t opcode, bool releaseHold);

    // Any thread, in pairs on one thread. Between the two, what this thread sends reaches each
    // session's strand at handOverGathered, one hand-over a session for all it sent: a thread that
    // answers a batch of requests wakes the network thread once, not once a reply. Sends of other
    // threads go on at once meanwhile; a thread that gathers hands over before it waits for
    // anything, and before anything it posts to a session by another way must follow its sends.
    static void gatherHandOvers();
    static void handOverGathered();

    // Any thread. Sends a close frame with the payload as given and keeps reading until the
    // peer's close frame arrives.
    void close(const std::vector<uint8_t>& payload) override;

    // Any thread. Payloads over 125 bytes are logged and cut to 125 bytes (a control frame holds no
    // more).
    void ping(const std::vector<uint8_t>& payload);

    // Network thread. Ends the connection without running any handler or the removal callback
    // (the server's stop).
    void shutdown();

    // Back-pressure for an owner that hands messages to another thread: called from
    // onMessageHandler (network thread), holdReads stops the frame loop after this message;
    // releaseReads (any thread) starts it again. While reads are held, the heartbeat does not count
    // the pongs it cannot read against the peer.
    void holdReads();
    void releaseReads();
    // As holdReads, but the frame loop goes on with the messages that are already read whole (one
    // unfragmented data frame each, in the read buffer): they reach the handler, and it holds each
    // in turn. Nothing more is read from the socket, nor any other frame taken, until every hold
    // is released (one releaseReads each). A peer that sends requests without waiting for the
    // answers has them handed over together rather than one per round trip between threads,
    // while what it can make the owner hold stays bounded by one read.
    void holdSocketReads();

    uint32_t getSessionId() const { return sessionId_; }

    // Any thread. Upgraded to WebSocket and not closed.
    bool isOpen() const {
        return open_.load(std::memory_order_acquire) && !closed_.load(std::memory_order_acquire);
    }

    // Any thread. Frame bytes (and entries) handed to send() and not yet written or let go.
    uint64_t queuedSendBytes() const { return sendCount_.bytes(); }
    // Any thread. The same, less what is left of the largest message queued: one message of any
    // allowed size is always taken, so only what is queued beyond it counts against limits.
    uint64_t queuedSendBytesBeyondOneMessage() const { return sendCount_.bytesBeyondOneMessage(); }

    // Any thread. Since when what this connection holds to send has waited without a byte of it
    // going out: its last write progress, or the moment its empty queue took something.
    std::chrono::steady_clock::time_point sendWaitingSince() const { return sendCount_.waitingSince(); }

    // Any thread. Whether the connection's socket would take more bytes now: a peer that keeps
    // reading leaves room in it, one that stopped reading leaves it full. The kernel's word, so it
    // holds also while this connection's strand waits its turn on a busy network thread.
    bool socketTakesMoreBytes() const;

    // Any thread. Ends the connection with "Send queue full" because the server's connections
    // together hold more to send than its limit and this one stopped reading first. True the first time.
    bool failForServerSendQueue();
    bool failingForServerSendQueue() const { return failingForServer_.load(); }

    // Any thread. Whether the peer has stopped taking what this connection sends: something is
    // queued, its socket is full, and no byte has gone out for `quiet`. An owner about to make a
    // reply asks first, so that its thread never works for (or waits on) a peer that takes nothing.
    bool peerTakesNothing(std::chrono::steady_clock::duration quiet) const;
    // Any thread. When the bytes the kernel still holds to send for this connection were last seen
    // to change: a slow reader drains them within one large message, whose write completes only
    // once all of it is out.
    std::chrono::steady_clock::time_point unsentBytesLastChanged() const;
    // Any thread. Whether a reply of `bytes` (0: one not made yet) fits what every connection of
    // the server holds to send, all of it counted (each connection's largest message too), within
    // maxTotalSendQueueBytes. An owner that answers requests asks before it makes a reply and
    // before it hands one over, and answers with an error naming the setting when it does not
    // fit: replies that each fit their own connection's bound would otherwise add up while their
    // peers read nothing, and its thread would make them for nobody.
    bool hasRoomFor(uint64_t bytes) const {
        return limits_.maxTotalSendQueueBytes == 0 || !sharedQueue_ ||
               sharedQueue_->bytes.load() + bytes + kReplyFrameCost <= limits_.maxTotalSendQueueBytes;
    }
    // Any thread. Counts `bytes` in the total hasRoomFor looks at until the returned token is let go
    // of: a reply its owner holds while it makes it, before it is handed over. Empty without a total.
    std::shared_ptr<void> countHeldForSending(uint64_t bytes);
    // What a reply costs the queue beyond its payload: its header and queue entry.
    static constexpr uint64_t kReplyFrameCost = 14 + 128;
    // Any thread. Ends the connection with "Send queue full" because its peer took nothing of
    // what it holds to send and asked for more (a close frame could not reach it either). True the
    // first time.
    bool failForUnreadReplies();

    // What of the server's total of received messages a connection may always hold, whatever the
    // total: room for one small whole request (a read's worth) from every connection, so that
    // those holding all the rest with messages they do not finish keep nobody else's requests
    // unread. The total may thus pass its limit by this much per connection at most.
    static constexpr uint64_t kReceiveReserveBytes = 64 * 1024;

    // Strand, from the message handler of a handler that holds reads: what this connection holds of
    // the server's total of received messages (the message just handled) stays held until the
    // returned token is let go of, also when the connection ends before (empty without a total).
    std::shared_ptr<void> keepReceived();

    // Any thread. Since when the peer has sent nothing of a text or binary message (the last
    // progress of any of its frames) and none of its messages has been held by the handler:
    // how long an open session has been idle. time_point::max() while it is busy: a handler holds
    // one of its messages (its answer is owed), or its owner keeps it busy (setBusy). Pings and
    // pongs do not count.
    std::chrono::steady_clock::time_point quietSince() const {
        if (busy_.load(std::memory_order_relaxed))
            return std::chrono::steady_clock::time_point::max();
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(quietSince_.load(std::memory_order_relaxed)));
    }

    // Any thread. The owner served the peer without being asked (an event it listens to): the
    // session is not idle from now, as when the peer sends; nothing while it is busy anyway.
    void noteServedUnasked() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto since = quietSince_.load(std::memory_order_relaxed);
        while (since != std::chrono::steady_clock::time_point::max().time_since_epoch().count() && since < now &&
               !quietSince_.compare_exchange_weak(since, now, std::memory_order_relaxed)) {
        }
    }

    // Any thread. While set, the session is never idle, however long its peer is silent: its
    // owner serves it without being asked (it sends the events the peer listens to).
    void setBusy(bool busy) { busy_.store(busy, std::memory_order_relaxed); }

    // Any thread. Ends an open session so that another connection may have its slot: a close frame
    // 1013 (try again later) with `reason`, the close handler at once, and the socket closed when
    // the peer answers or within a few seconds. True the first time.
    bool closeToMakeRoom(const std::string& reason);

    // Any thread. The connection carries (or carried) one plain HTTP request.
    bool isHttpExchange() const { return httpExchange_.load(std::memory_order_acquire); }

    static std::string formatChunk(const std::vector<uint8_t>& data);

    // A request target as log lines show it: the values of query parameters that look like
    // credentials ("token", "TOKEN", "api_key", ...), which some clients can only send that way,
    // are replaced by "[redacted]" (redactUrlSecrets), and a long one is quoted as every text a peer
    // chose (RepeatedLog::quoted).
    static std::string loggableTarget(const std::string& target);

    // A plain-text response "<code> <message>", as the stock responses are made.
    static http::HttpResponse makeStatusResponse(int statusCode, const std::string& statusMessage);

private:
    struct StreamState {
        uint64_t bytesReceived = 0;
        uint64_t totalBytes = 0;
    };
    // A message handed over by send (any thread), waiting for the strand to queue it.
    struct HandedOver {
        std::vector<std::vector<uint8_t>> frames;
        uint8_t opcode = 0;
        bool releaseHold = false;
        bool initiatesClose = false; // close() asked for it; an echo of the peer's close does not
    };
    struct Outgoing {
        std::vector<uint8_t> bytes;
        std::function<void(const std::error_code&)> done;
        uint64_t accounted = 0; // bytes counted against the send-queue limit
        bool pong = false;      // the waiting pong: its frame is built when its write starts
        bool recycle = false;   // a body piece: its storage serves the next piece
    };
    using ReadStep = std::function<void(const std::error_code&)>;

    // Connection, handshake and closing (WebSocketServerSession.cpp).
    void handshake();
    void readHead(std::size_t searchFrom);
    void onHeadComplete(std::size_t headBytes);
    void handleWebSocketUpgrade(const http::HttpRequest& request);
    void startHeartbeatMonitor();
    // How long the peer may take nothing of what is sent before the connection ends (Limits).
    std::chrono::milliseconds sendStallTimeout() const;
    // Strand. True when a lost heartbeat may be no fault of the peer's: reads are held or were
    // released just now, a frame of the peer's has been arriving within a pong time-out (its pong
    // can only follow that frame), or the monitor finds the loss ours
    // (HeartbeatMonitor::lossIsOwners: this task ran late, or too few of our pings reached the
    // socket long enough ago).
    bool heartbeatLossIsOurs(std::chrono::steady_clock::time_point postedAt) const;
    void stopHeartbeatMonitor();
    void closeSocket();
    void errorHandler(const std::error_code& ec, const std::string& text);
    // `reason`: what the close frame tells the peer (nothing when empty).
    void failWithClose(uint16_t code, const std::string& text, const std::string& reason = {});
    // Queues our last frame: a close with the code and as much of the reason as a control frame holds;
    // the connection ends once the peer answers (or the write fails).
    void queueCloseFrame(uint16_t code, const std::string& reason);
    void closeIdleForRoom(const std::string& reason);
    // Strand: from when the session counts as idle (see quietSince): a whole message arrived, the
    // handler let go of the last it held, or time_point::max() while it holds one.
    void noteQuiet(std::chrono::steady_clock::time_point since);
    void rejectRequest(int statusCode, const std::string& statusMessage);
    // Asks the server's pools for a slot; false (and the 503 on its way) when they have none.
    bool admitted(Slot slot);
    // A refusal is about to be sent: it is answered from the reserve when there is room there.
    void takeReserve();
    // The peer sent bytes of a text or binary message: the session is not idle.
    void noteMessageProgress();
    void armHeadTimer();
    // Runs one step; whatever it throws ends this connection, never the network thread.
    void guarded(const std::function<void()>& work);

    // Frames in (WebSocketServerSessionReceive.cpp).
    void read();
    void readNextFrame();
    // Strand. While reads are held by holdSocketReads only: the read buffer starts with a whole
    // unfragmented data frame that the frame loop may take without reading the socket.
    bool bufferedMessageReady() const;
    void readAtLeast(std::size_t bytes, ReadStep step);
    void onHeader(const std::shared_ptr<WebSocketFrame>& frame);
    void onLengthAndMask(const std::shared_ptr<WebSocketFrame>& frame);
    bool payloadWithinLimits(const WebSocketFrame& frame);
    void readPayload(const std::shared_ptr<WebSocketFrame>& frame);
    void readPayloadDirect(const std::shared_ptr<WebSocketFrame>& frame);
    // A payload above 64 KiB: read into storage of its own (DirectPayload), not through the read
    // buffer, its bytes counted a read at a time.
    void readPayloadPiece(const std::shared_ptr<WebSocketFrame>& frame, std::shared_ptr<DirectPayload> payload);
    // Room in the server's total of received messages for a data frame's payload, taken (true) or
    // waited for: the frame goes on when another connection lets go of what it holds. Then, where
    // the limits say so, room in the buffered-audio budget: refused, the connection ends (false).
    // Strand. Counts `bytes` of a data frame that have just arrived against the server's total of
    // received messages and the budget, then goes on with `next`, at once or, when the total has
    // no room, once others let go of theirs. False when it does not go on at once (waiting, or the
    // budget refused the bytes and the connection ends).
    bool takeArrived(uint64_t bytes, std::function<void()> next);
    // Whether this connection reads on with the server's total of received bytes at `total` and
    // what the other waiting connections hold.
    bool mayReadOn(uint64_t total, uint64_t othersWaiting) const;
    // The time a message takes to arrive whole (Limits::messageTimeout), counted only while the
    // server reads from this connection: started by its first frame's header, paused while the
    // connection waits for room or for its peer to read, stopped when the message is whole. Strand.
    void startMessageClock();
    void pauseMessageClock();
    void resumeMessageClock();
    void stopMessageClock();
    void armMessageClock(std::chrono::steady_clock::duration after);
    void onMessageClock();
    bool takeReceiveBudget(uint64_t bytes);
    void resumeWithRoom();
    // The messages this connection received are handled or dropped: they leave the total (and the
    // buffered-audio budget).
    void letGoOfReceived();
    // Any thread: bytes leave the total, and the connections waiting for room look again.
    static void returnReceiveRoom(SharedReceiveQueue& shared, uint64_t bytes);
    void dispatch(const std::shared_ptr<WebSocketFrame>& frame);
    void handleData(WebSocketFrame& frame);
    void deliverMessage(std::vector<uint8_t>& message, bool isText);
    void appendToMessage(const std::vector<uint8_t>& piece);
    void onReadsReleased();

    // Frames out (WebSocketServerSessionSend.cpp).
    void queuePong(std::vector<uint8_t> payload);
    // Any thread: the frames of one message, counted and handed to the strand; then, when asked,
    // one hold of the reads is released there.
    void postMessage(std::span<const uint8_t> payload, uint8_t opcode, size_t maxFrameSize, bool releaseHold);
    // Strand: every message handed over since the last time, queued in order, then written together.
    void takeHandedOver();
    // Strand: whether the replies queued wait for more before they are written (see the source).
    bool gatheringReplies();
    void enqueueFrames(std::vector<std::vector<uint8_t>> frames, uint8_t opcode);
    void onFrameWritten(const std::error_code& ec, uint8_t opcode);
    void enqueue(Outgoing item);
    void writeFront();
    void onWritten(const std::error_code& ec);
    void failSendQueueFull();

    // HTTP exchange (WebSocketServerSessionHttp.cpp).
    void beginHttpExchange(http::HttpRequest request);
    http::HttpResponse handleHttpRequest(http::HttpRequest& request, bool* handlerFailed);
    // Sends "100 Continue" when the request asked for it (Expect: 100-continue): called once its
    // body is sure to be read.
    void continueIfExpected(const http::HttpRequest& request);
    void readRequestBody(std::shared_ptr<http::HttpRequest> request);
    void readRequestBodyStreaming(std::shared_ptr<http::HttpRequest> request);
    void readNextStreamingChunk(std::shared_ptr<http::HttpRequest> request,
                                std::shared_ptr<StreamState> state);
    void deliverBodyChunk(const std::shared_ptr<http::HttpRequest>& request,
                          const std::shared_ptr<StreamState>& state, std::vector<uint8_t> piece);
    // Strand: the handler (on its body worker or here) took a piece, refused it, or threw.
    void afterBodyChunk(const std::shared_ptr<http::HttpRequest>& request, const std::shared_ptr<StreamState>& state,
                        bool accepted, const std::string& failure);
    void completeBody(const std::shared_ptr<http::HttpRequest>& request, bool success,
                      const std::string& text);
    void sendResponseOnce(const http::HttpResponse& response);
    void sendCompleteResponse(http::HttpResponse response);
    void sendStreamingResponse(http::HttpResponse response);
    void sendNextChunk(std::shared_ptr<http::HttpResponse> response);
    void sendSourcedResponse(http::HttpResponse response);
    void sendNextPiece(std::shared_ptr<const http::HttpResponse::BodySource> source, uint64_t offset);
    void sendFinalChunk();
    void closeAfterResponse(const std::error_code& ec);
    void drainUntilClosed();
    void armIdleTimer();
    void onIdleTimer();
    void failExchange(const std::string& reason, int statusCode = 500,
                      const std::string& statusMessage = "Internal Server Error");
    void startBodyClock();
    void finishBodyClock();
    std::chrono::steady_clock::time_point bodyDeadline() const;
    void armBodyTimer();

    // Set at construction.
    const uint32_t sessionId_;
    SessionStream stream_;
    asio::streambuf readBuffer_;
    RemovalCallback onSocketClosed_;
    HttpCallback httpRequestCallback_;
    PathValidator pathValidator_;
    UpgradeValidator upgradeValidator_;
    HeadCheck headCheck_;
    Admission admission_;
    Answered answered_;
    bool answeredReported_ = false;
    HeadStarted headStarted_;
    bool headStartReported_ = false;
    const bool secure_;
    const WebSocketServer::Limits limits_;

    // Strand only.
    std::vector<uint8_t> messageBuffer_;
    bool fragmentedMessageActive_ = false;
    bool fragmentedMessageIsText_ = false;
    bool messageInProgress_ = false; // a data frame's header was read, its message is not whole yet
    // A frame's header was read and its payload is not all in: the peer can send no pong before
    // the frame ends. When bytes of such a frame last arrived (its last bytes too).
    bool frameArriving_ = false;
    std::chrono::steady_clock::time_point frameBytesArrivedAt_{};
    bool closeInitiated_ = false;
    bool closeQueued_ = false; // a close frame is queued or written: no frame may follow it
    bool socketClosed_ = false;
    bool headComplete_ = false;
    std::unique_ptr<HeartbeatMonitor> heartbeatMonitor_;
    std::deque<Outgoing> outbox_;
    bool writing_ = false;
    bool holdWrites_ = false;                  // entries are being queued together: one write after
    std::size_t inFlight_ = 0;                 // entries at the front of outbox_ the write carries
    std::vector<asio::const_buffer> gathered_; // their bytes, for the one write
    bool readPaused_ = false;          // the frame loop waits for the send queue to drain
    bool pongQueued_ = false;          // a pong waits in outbox_, answering pongPayload_
    std::vector<uint8_t> pongPayload_; // the latest unanswered ping's payload
    uint64_t pongAccounted_ = 0;       // what the waiting pong counts against the limit
    asio::steady_timer headTimer_;
    asio::steady_timer idleTimer_;
    asio::steady_timer bodyTimer_;                        // the body's deadline and rate
    asio::steady_timer messageTimer_;                     // the message's time to arrive whole
    std::chrono::steady_clock::duration messageClockUsed_{}; // of that time, before the last pause
    std::optional<std::chrono::steady_clock::time_point> messageClockSince_; // running since
    std::chrono::steady_clock::time_point bodyStart_;
    uint64_t bodyBytesTaken_ = 0; // body bytes taken out of readBuffer_
    bool bodyPending_ = false;    // a body is being read
    // A piece is with the handler's body worker: nothing more is read meanwhile, and the time it
    // takes is the server's, so the body's rate does not count it against the peer.
    bool awaitingBodyWorker_ = false;
    std::chrono::steady_clock::time_point bodyWorkerSince_;
    std::chrono::steady_clock::duration bodyWorkerTotal_{};
    std::vector<uint8_t> spareBuffer_;                    // a sourced body's piece, back from its write
    asio::steady_timer chunkRetryTimer_;                  // a streamed response with nothing ready
    asio::steady_timer gatherTimer_;                      // replies held back for more go when it fires
    bool gatherTimerArmed_ = false;
    std::optional<std::chrono::steady_clock::time_point> gatherStarted_; // replies held back since
    std::chrono::milliseconds chunkRetryDelay_{0};
    std::chrono::steady_clock::time_point lastProgress_; // last byte read or written
    std::weak_ptr<http::HttpRequest> streamedRequest_;   // a body being streamed, for the idle close
    bool bodyCompleteReported_ = false;
    bool readInFlight_ = false; // a read of the frame loop or of an HTTP body is pending
    bool lingering_ = false;    // the last answer is out; what the peer still sends is dropped
    // Reads held: the pongs the peer sends meanwhile wait unread (heartbeatLossIsOurs).
    bool readsHeld_ = false;
    uint32_t readHolds_ = 0;           // holds not yet released
    bool bufferedOnlyHolds_ = false;   // every hold since reads were last free is holdSocketReads
    std::chrono::steady_clock::time_point readsReleasedAt_{};
    // The frame whose payload waits for room in the server's total of received messages, and
    // what this connection holds of that total (the message it reads or its handler holds).
    std::function<void()> waitingForRoom_; // what goes on once the total has room
    uint64_t receivedHeld_ = 0;
    ReceiveBudget receivedBudget_{"[WebSocketServer][WebSocketSession]"}; // what of it counts against the buffered-audio budget

    // Any thread.
    std::atomic<bool> closed_{false}; // the end has been reported (or suppressed)
    std::atomic<bool> open_{false};   // upgraded
    std::atomic<bool> httpExchange_{false};
    std::atomic<bool> responseStarted_{false}; // sendResponse has been called
    const std::shared_ptr<SharedSendQueue> sharedQueue_; // may be null
    const std::shared_ptr<SharedReceiveQueue> sharedReceived_; // may be null
    // Frames handed to send() and not yet written, each charged its bytes and its entry's cost, in
    // this connection's figures, the server's total and (where the limits say so) the budget.
    SendQueueCount sendCount_;
    std::atomic<bool> failingForServer_{false};
    std::atomic<int> socketFd_{-1}; // see socketTakesMoreBytes(); -1 once the socket is closed
    mutable std::atomic<int> unsentBytesSeen_{-1};
    mutable std::atomic<std::chrono::steady_clock::rep> unsentBytesChangedAt_{0};
    std::atomic<std::chrono::steady_clock::rep> quietSince_{0}; // see quietSince()
    std::atomic<bool> closingToMakeRoom_{false};
    std::atomic<bool> busy_{false}; // see setBusy()
    // Messages sent from any thread and not yet on the strand; one task on the strand takes all
    // that came before it ran, so a burst of replies is one hand-over and one write.
    std::mutex handedOverMutex_;
    std::vector<HandedOver> handedOver_; // guarded by handedOverMutex_
    bool handOverPosted_ = false;        // guarded: a task that takes them is on its way
};

} // namespace zentrova::websocket
