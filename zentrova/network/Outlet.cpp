#include <zentrova/network/Outlet.h>

#include <zentrova/network/websocket/WebSocketFrame.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <chrono>
#include <span>
#include <vector>

namespace zentrova {

namespace {

// How long a session's peer may take nothing of its replies, its socket full, before its next
// request is not run: the request thread would only make what nobody takes, while every other
// session's requests wait for it. Longer than a write to a reading peer ever stands still.
constexpr std::chrono::seconds kUnreadRepliesTime{1};

// A text message's frames, built before the outlet's lock is taken.
std::vector<std::vector<uint8_t>> textFrames(const std::string& text) {
    return websocket::WebSocketFrame::buildMessageFrames(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), websocket::WebSocketFrame::Text, false,
        websocket::WebSocketFrame::kDefaultMaxPayloadSize);
}

} // namespace

bool Outlet::endSessionIfUnread() {
    std::lock_guard lock(mutex_);
    if (!session_ || !session_->isOpen() || session_->failingForServerSendQueue())
        return true;
    // A write that finished lately is a byte taken. The kernel is asked how much it still holds to
    // send (a call into it, which costs as much as the request) only once what the session holds
    // has waited a while: a burst's replies go out within microseconds, and each request of it asks.
    // From then on every request looks, so a slow reader's drain is still seen well within the time.
    if (std::chrono::steady_clock::now() - session_->sendWaitingSince() < std::chrono::milliseconds(kUnreadRepliesTime) / 4)
        return false;
    if (!session_->peerTakesNothing(kUnreadRepliesTime))
        return false;
    session_->failForUnreadReplies();
    return true;
}

bool Outlet::hasRoomFor(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    return !session_ || session_->hasRoomFor(bytes);
}

std::shared_ptr<void> Outlet::countHeldForSending(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    return session_ ? session_->countHeldForSending(bytes) : nullptr;
}

void Outlet::deliver(const std::string& text) {
    // Declared before the lock, so that frames a detached session does not take go after it.
    auto frames = textFrames(text);
    std::lock_guard lock(mutex_);
    if (!session_)
        return;
    session_->sendFrames(std::move(frames), websocket::WebSocketFrame::Text, false);
    // A peer that only listens is served while events reach it, and idle once none has for the
    // idle time, like any other: listening alone keeps no slot.
    session_->noteServedUnasked();
}

void Outlet::reply(const std::string& text) {
    auto frames = textFrames(text);
    std::lock_guard lock(mutex_);
    if (session_)
        session_->sendFrames(std::move(frames), websocket::WebSocketFrame::Text, true);
}

std::shared_ptr<void> Outlet::holdReads() {
    // No lock: only the network thread changes session_ (detach), and this runs there. Other
    // threads only read it meanwhile, and a reply being handed over under the lock does not hold
    // up the network thread taking the next message.
    if (!session_)
        return {};
    session_->holdSocketReads();
    return session_->keepReceived();
}

void Outlet::releaseReads() {
    std::lock_guard lock(mutex_);
    if (session_)
        session_->releaseReads();
}

std::shared_ptr<websocket::WebSocketServerSession> Outlet::detach() {
    std::lock_guard lock(mutex_);
    return std::move(session_);
}

} // namespace zentrova
