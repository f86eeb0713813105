#pragma once

#include <zentrova/platform/sim/dispatch/DispatchQueue.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zentrova::sim {

// A queue of operations (NSOperationQueue) running one operation at a time, in the order added, on
// a dispatch queue: its own, or the underlying queue set on it.
//
// Assumed platform behaviour: a new queue is named "NSOperationQueue 0x..." (the name may be set,
// also to ""); code can ask which operation queue runs it (currentQueue). Operations are blocks.
//
// The destructor waits for the operations already added. Any thread, but not from inside one of
// its own operations.
class OperationQueue {
public:
    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    std::string name() const;
    void setName(const std::string& name);

    // Null unless set; operations added later run on it (the queue's own is used otherwise).
    std::shared_ptr<DispatchQueue> underlyingQueue() const;
    void setUnderlyingQueue(std::shared_ptr<DispatchQueue> queue);

    void addOperation(std::function<void()> block);
    void waitUntilAllOperationsAreFinished();

    // The operation queue whose operation runs on the calling thread, or null.
    static OperationQueue* currentQueue();

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::string name_;
    size_t unfinished_ = 0;
    std::shared_ptr<DispatchQueue> underlying_;
    // Declared last: destroyed first, it finishes what it holds while the fields above still live.
    std::shared_ptr<DispatchQueue> own_;
};

} // namespace zentrova::sim
