/*
 * Runs blocks on a dispatch queue while keeping its own count of those not yet finished.
 * addOperation raises the count and picks the target queue under the lock, and the wrapper around
 * the block lowers it again and signals finished_, which the waiting call and the destructor
 * depend on. The wrapper also sets a thread-local pointer for the length of the block, which is
 * what currentQueue answers.
 */
#include <zentrova/platform/sim/foundation/OperationQueue.h>

#include <cstdio>

namespace zentrova::sim {

namespace {
thread_local OperationQueue* currentOperationQueue = nullptr;
}

OperationQueue::OperationQueue() {
    char text[64];
    std::snprintf(text, sizeof text, "NSOperationQueue %p", static_cast<const void*>(this));
    name_ = text;
    own_ = DispatchQueue::make(std::string(text) + " (QOS: UNSPECIFIED)");
}

OperationQueue::~OperationQueue() {
    waitUntilAllOperationsAreFinished();
}

std::string OperationQueue::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void OperationQueue::setName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

std::shared_ptr<DispatchQueue> OperationQueue::underlyingQueue() const {
    std::lock_guard lock(mutex_);
    return underlying_;
}

void OperationQueue::setUnderlyingQueue(std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    underlying_ = std::move(queue);
}

void OperationQueue::addOperation(std::function<void()> block) {
    std::shared_ptr<DispatchQueue> target;
    {
        std::lock_guard lock(mutex_);
        // Counted before the block is handed over, so a wait that starts right afterwards already
        // includes it. Setting another underlying queue later does not move it.
        ++unfinished_;
        target = underlying_ ? underlying_ : own_;
    }
    target->async([this, block = std::move(block)] {
        // Kept and put back rather than cleared, so that an operation run inside another one
        // leaves the outer queue as the current one.
        OperationQueue* previous = currentOperationQueue;
        currentOperationQueue = this;
        try {
            block();
        } catch (...) {
            currentOperationQueue = previous;
            std::lock_guard lock(mutex_);
            // A throwing block counts as finished too; without this the destructor would wait
            // forever.
            --unfinished_;
            finished_.notify_all();
            throw; // the dispatch queue reports it
        }
        currentOperationQueue = previous;
        std::lock_guard lock(mutex_);
        --unfinished_;
        finished_.notify_all();
    });
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return unfinished_ == 0; });
}

OperationQueue* OperationQueue::currentQueue() {
    return currentOperationQueue;
}

} // namespace zentrova::sim
