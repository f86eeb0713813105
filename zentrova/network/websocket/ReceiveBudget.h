#pragma once

#include <zentrova/core/ResourceLimits.h>

#include <cstdint>
#include <string>

namespace zentrova::websocket {

// What the data frames a connection received and has not handled yet hold of the process's
// buffered-audio budget, for owners whose peers send audio. Shared by the client and the server
// session. Counted as the bytes arrive, a read at a time, never from what a header announces: a
// peer that sends faster than its messages are handled (on as many connections as it likes) is held
// to the budget, and one that announces messages it never sends holds nothing.
class ReceiveBudget {
public:
    // `logPrefix` starts the logged refusal ("[WebSocketClient]").
    explicit ReceiveBudget(const std::string& logPrefix);

    // Counts `bytes` more: false when that would pass the budget (the refusal logged, nothing
    // counted).
    bool take(uint64_t bytes);
    // The message was handled or dropped: everything counted goes back.
    void giveBack() { held_ = ResourceLimits::BufferedAudio(); }
    // Hands what is counted to an owner that gives it back when it goes (a message still held after
    // the connection reads on); nothing stays counted here.
    ResourceLimits::BufferedAudio release() { return std::move(held_); }
    uint64_t bytes() const { return held_.bytes(); }

private:
    std::string what_;
    ResourceLimits::BufferedAudio held_;
};

} // namespace zentrova::websocket
