#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace zentrova::sim {

// A block that can be cancelled before it runs (dispatch_block_t made with dispatch_block_create).
//
// Assumed platform behaviour: cancel() only keeps a block that has not started from running; a
// block already running is not interrupted, and its own code may test isCancelled().
class DispatchWorkItem {
public:
    explicit DispatchWorkItem(std::function<void()> block) : block_(std::move(block)) {}

    static std::shared_ptr<DispatchWorkItem> make(std::function<void()> block) {
        return std::make_shared<DispatchWorkItem>(std::move(block));
    }

    DispatchWorkItem(const DispatchWorkItem&) = delete;
    DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

    // Runs the block on the calling thread unless cancelled.
    void perform();

    // Any thread.
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
};

} // namespace zentrova::sim
