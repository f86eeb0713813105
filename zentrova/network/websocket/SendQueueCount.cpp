#include <zentrova/network/websocket/SendQueueCount.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>

#include <algorithm>

namespace zentrova::websocket {

SendQueueCount::SendQueueCount(std::atomic<uint64_t>* serverTotal, bool countsAsBufferedAudio)
    : serverTotal_(serverTotal), countsAsBufferedAudio_(countsAsBufferedAudio) {}

SendQueueCount::~SendQueueCount() {
    // Frames whose completions never ran (a loop stopped with them queued) leave with the
    // connection: nothing can queue more once its last owner is gone.
    const uint64_t held = bytes_.load();
    if (serverTotal_ != nullptr)
        serverTotal_->fetch_sub(held);
    if (countsAsBufferedAudio_)
        ResourceLimits::giveBackBufferedAudio(held);
}

SendQueueCount::Refused SendQueueCount::takeMessage(uint64_t bytes, uint64_t bound, const std::string& logPrefix) {
    // Where the queues count as buffered audio, every message counts, the largest too: many
    // connections of many listeners holding one large reply each are what the budget bounds.
    if (countsAsBufferedAudio_) {
        if (const std::optional<std::string> refused =
                ResourceLimits::takeBufferedAudio(bytes, "A WebSocket connection's send queue")) {
            // The budget's refusal goes where its other refusals go, to the process's log.
            Logger::error(logPrefix + " " + *refused);
            return Refused::Budget;
        }
    }
    const uint64_t largest = largest_.load();
    const uint64_t before = charge(bytes, true);
    if (before + bytes - std::max(std::min(largest, before), bytes) > bound) {
        // Taken back as it was counted: the largest message's figure is not touched, or every
        // refusal would make a little of it count as backlog.
        uncharge(bytes);
        return Refused::Bound;
    }
    for (uint64_t seen = largest_.load(); bytes > seen && !largest_.compare_exchange_weak(seen, bytes);) {
    }
    return Refused::No;
}

void SendQueueCount::add(uint64_t bytes) {
    charge(bytes, false);
}

uint64_t SendQueueCount::charge(uint64_t bytes, bool budgetTaken) {
    if (bytes_.load() == 0)
        noteProgress();
    if (countsAsBufferedAudio_ && !budgetTaken)
        ResourceLimits::addBufferedAudio(bytes);
    if (serverTotal_ != nullptr)
        serverTotal_->fetch_add(bytes);
    return bytes_.fetch_add(bytes);
}

void SendQueueCount::giveBack(uint64_t bytes) {
    uint64_t largest = largest_.load();
    while (largest != 0 && !largest_.compare_exchange_weak(largest, largest - std::min(largest, bytes))) {
    }
    uncharge(bytes);
}

void SendQueueCount::uncharge(uint64_t bytes) {
    bytes_.fetch_sub(bytes);
    if (serverTotal_ != nullptr)
        serverTotal_->fetch_sub(bytes);
    if (countsAsBufferedAudio_)
        ResourceLimits::giveBackBufferedAudio(bytes);
}

void SendQueueCount::noteProgress() {
    waitingSince_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

} // namespace zentrova::websocket
