#pragma once

#include <zentrova/platform/sim/dispatch/DispatchWorkItem.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zentrova::sim {

// A serial dispatch queue: one worker thread of its own runs the submitted blocks one at a time,
// in submission order; delayed blocks run when the installed Clock reaches their deadline, in
// deadline order (submission order among equal deadlines).
//
// Assumed platform behaviour: a serial queue made with a label and no attributes; blocks never
// overlap; the label of the queue running the current code can be read (currentLabel); a block
// submitted with async always runs, even when the submitter lets go of the queue.
//
// Lifetime: made as a shared pointer. When the last reference goes, the destructor cancels the
// delayed blocks that are not yet due, lets the worker finish the blocks already submitted, and
// joins it. When that last reference goes inside one of the queue's own blocks (a block holding the
// object that holds the queue), the worker cannot join itself: it finishes the blocks already
// submitted and ends on its own, detached.
//
// An exception escaping a block is caught and dropped (the platform would end the process; a
// stand-in that dies would hide the test's own report).
class DispatchQueue {
public:
    explicit DispatchQueue(std::string label);
    ~DispatchQueue();

    static std::shared_ptr<DispatchQueue> make(std::string label) {
        return std::make_shared<DispatchQueue>(std::move(label));
    }

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const;

    // Any thread.
    void async(std::function<void()> block);
    void async(std::shared_ptr<DispatchWorkItem> item);
    // Runs the block once the clock has moved delayNanoseconds past now.
    void asyncAfter(uint64_t delayNanoseconds, std::function<void()> block);
    void asyncAfter(uint64_t delayNanoseconds, std::shared_ptr<DispatchWorkItem> item);
    void asyncAfterSeconds(double delaySeconds, std::function<void()> block);
    void asyncAfterSeconds(double delaySeconds, std::shared_ptr<DispatchWorkItem> item);

    // The label of the queue whose block runs on the calling thread; "" on any other thread.
    static std::string currentLabel();
    // True when the calling code runs in one of this queue's blocks.
    bool isCurrent() const;

    // Test hooks, any thread but the queue's own worker (there they return at once). Blocks until
    // the worker is idle: nothing running and nothing due (delayed blocks not yet due stay queued).
    void drainUntilIdle() const;
    // Blocks submitted and not yet run or dropped, delayed ones included.
    size_t pendingCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace zentrova::sim
