#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zentrova {

namespace websocket {
class WebSocketServerSession;
} // namespace websocket

// Where one control session's replies and event notifications go. A reply or an event is framed
// (a copy of its whole text, 85 MiB for a large download's reply) by the thread that sends it
// before it takes the outlet's lock; under the lock it only hands the finished frames to the
// session's send queue. The lock is otherwise held for a look at the session's counts, and by the
// network thread just long enough to detach the session. So an event sent from the facade's event
// thread never waits for another thread's copy, the sending thread never holds the last reference
// to a session, and nothing reaches a session once it is detached.
//
// Owned through shared pointers by the control server's table of open sessions (network thread),
// by each request handed over (request and bulk threads) and by the session's event callback.
class Outlet {
public:
    explicit Outlet(std::shared_ptr<websocket::WebSocketServerSession> session) : session_(std::move(session)) {}
    // Any thread. An event the session listens to: it is served, so not idle, for a while.
    void deliver(const std::string& text);
    // Any thread: the reply to a request the session handed over, then its reads released.
    void reply(const std::string& text);
    // Network thread, from the message handler: the session reads nothing more from its socket
    // yet (the whole messages already read still come, each held in turn). The token keeps
    // the message counted among those the server holds until it is let go of.
    std::shared_ptr<void> holdReads();
    // Any thread: the session reads its next message again (after a reply).
    void releaseReads();
    // Request and bulk threads, before a reply is made: ends the session when its peer has taken
    // nothing of the replies it holds for kUnreadRepliesTime with its socket full, and answers
    // true when nobody would take a reply (that session, or one already gone), so that the reply
    // is not made.
    bool endSessionIfUnread();
    // Request thread: whether a reply of `bytes` (0: before it is made) fits what the server
    // may hold to send (WebSocketServerSession::hasRoomFor); true once the session is gone.
    bool hasRoomFor(uint64_t bytes);
    // Any thread: `bytes` counted among what the server holds to send until the token goes (a
    // reply being made); empty once the session is gone.
    std::shared_ptr<void> countHeldForSending(uint64_t bytes);
    // Network thread (or after it joined): answers the session so that the caller lets go of it.
    std::shared_ptr<websocket::WebSocketServerSession> detach();

private:
    // Other threads use session_ under it, never building a frame or copying a text while they hold
    // it; the network thread, the only one that changes it (detach, under it too), also reads it
    // without.
    std::mutex mutex_;
    std::shared_ptr<websocket::WebSocketServerSession> session_;
};

} // namespace zentrova
