/*
 * Runs submitted blocks one at a time on a worker thread that shares a State with the queue
 * object. Submitters put blocks into ready or delayed under one mutex; the worker moves due blocks
 * to ready, takes the front one and runs it with the mutex released. The worker owns a reference
 * to the State but not to the queue, which lets the queue be destroyed while the worker still
 * finishes its blocks.
 */
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>

#include <zentrova/core/Logger.h>
#include <zentrova/platform/sim/foundation/Clock.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace zentrova::sim {

namespace {

// Holds either a plain function or a work item; the item wins if set.
struct Block {
    std::function<void()> function;
    std::shared_ptr<DispatchWorkItem> item;

    // An empty function is skipped, since calling one would throw. A cancelled item still takes
    // its turn and does nothing.
    void run() {
        if (item)
            item->perform();
        else if (function)
            function();
    }
};

} // namespace

struct DispatchQueue::State {
    explicit State(std::string text) : label(std::move(text)) {}

    const std::string label;
    mutable std::mutex mutex;
    std::condition_variable wake;         // the worker: new work, stop, the clock moved
    mutable std::condition_variable idle; // drainUntilIdle: the worker finished a block or went idle
    // Declared after mutex and wake so that it is destroyed first and unregisters while both still
    // exist.
    TimeWaiter waiter{mutex, wake};
    std::deque<Block> ready;
    std::multimap<uint64_t, Block> delayed; // equal deadlines keep submission order
    bool running = false;
    bool workerWaiting = false; // wake the worker only when it sleeps: a busy queue takes no futex call
    int drainers = 0;           // drainUntilIdle callers waiting for the worker
    bool stopping = false;
    bool stopped = false;
    std::thread worker;
    std::thread::id workerId;

    // Locked. Moves every delayed block whose deadline has come behind the ready ones.
    void promoteDueBlocks() {
        if (delayed.empty())
            return;
        const uint64_t now = Clock::current().now();
        // With now at 100 and deadlines 50, 100 and 150, the first two move and the third stays.
        while (!delayed.empty() && delayed.begin()->first <= now) {
            ready.push_back(std::move(delayed.begin()->second));
            delayed.erase(delayed.begin());
        }
    }

    // Call with the mutex held. A due block still in delayed counts as work, so a drain begun just
    // after the clock moved waits for it.
    bool isIdle() const {
        return !running && ready.empty() &&
               (delayed.empty() || delayed.begin()->first > Clock::current().now());
    }
};

namespace {

// Set by runWorker for its own thread and null on others; isCurrent and currentLabel read them
// without a lock.
thread_local const void* currentQueueState = nullptr;
thread_local const std::string* currentQueueLabel = nullptr;

void runWorker(const std::shared_ptr<void>& keepAlive, DispatchQueue::State* s);

} // namespace

DispatchQueue::DispatchQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
    std::shared_ptr<State> state = state_;
    // Held until workerId is stored: the worker's first step needs this mutex, so no block can
    // run, and perhaps destroy the queue, before the id is there.
    std::lock_guard lock(state->mutex);
    state->worker = std::thread([state] { runWorker(state, state.get()); });
    state->workerId = state->worker.get_id();
}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Dropped before the worker wakes, so it has only the ready blocks left to run.
        state_->delayed.clear();
        state_->wake.notify_all();
    }
    if (std::this_thread::get_id() == state_->workerId)
        state_->worker.detach(); // inside one of our own blocks: the worker ends by itself after it
    else
        state_->worker.join();
}

const std::string& DispatchQueue::label() const {
    return state_->label;
}

void DispatchQueue::async(std::function<void()> block) {
    std::lock_guard lock(state_->mutex);
    state_->ready.push_back(Block{std::move(block), nullptr});
    // The flag changes only under the mutex. If it is false, the worker will look at ready again
    // before it sleeps, so no wake-up is lost.
    if (state_->workerWaiting)
        state_->wake.notify_all();
}

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) {
    std::lock_guard lock(state_->mutex);
    state_->ready.push_back(Block{nullptr, std::move(item)});
    if (state_->workerWaiting)
        state_->wake.notify_all();
}

void DispatchQueue::asyncAfter(uint64_t delayNanoseconds, std::function<void()> block) {
    // Read before locking, so waiting for the mutex does not push the deadline back.
    const uint64_t now = Clock::current().now();
    // Saturates instead of wrapping: with now at UINT64_MAX - 5 and a delay of 10, the minimum is
    // 5 and the deadline is UINT64_MAX. A wrapped sum would look long overdue.
    const uint64_t deadline = now + std::min(delayNanoseconds, UINT64_MAX - now);
    std::lock_guard lock(state_->mutex);
    state_->delayed.emplace(deadline, Block{std::move(block), nullptr});
    if (state_->workerWaiting)
        state_->wake.notify_all();
}

void DispatchQueue::asyncAfter(uint64_t delayNanoseconds, std::shared_ptr<DispatchWorkItem> item) {
    const uint64_t now = Clock::current().now();
    const uint64_t deadline = now + std::min(delayNanoseconds, UINT64_MAX - now);
    std::lock_guard lock(state_->mutex);
    state_->delayed.emplace(deadline, Block{nullptr, std::move(item)});
    // A new block may be due before the one the worker sleeps for, so it must wake and choose its
    // deadline again.
    if (state_->workerWaiting)
        state_->wake.notify_all();
}

void DispatchQueue::asyncAfterSeconds(double delaySeconds, std::function<void()> block) {
    asyncAfter(Clock::nanoseconds(delaySeconds), std::move(block));
}

void DispatchQueue::asyncAfterSeconds(double delaySeconds, std::shared_ptr<DispatchWorkItem> item) {
    asyncAfter(Clock::nanoseconds(delaySeconds), std::move(item));
}

std::string DispatchQueue::currentLabel() {
    return currentQueueLabel != nullptr ? *currentQueueLabel : std::string();
}

bool DispatchQueue::isCurrent() const {
    return currentQueueState == state_.get();
}

void DispatchQueue::drainUntilIdle() const {
    // Waiting here on the worker's own thread would never end, as running stays true until the
    // current block returns.
    if (isCurrent())
        return;
    std::unique_lock lock(state_->mutex);
    ++state_->drainers;
    // The predicate is tested before the first wait, so an idle queue returns at once.
    state_->idle.wait(lock, [this] { return state_->isIdle() || state_->stopped; });
    --state_->drainers;
}

size_t DispatchQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready.size() + state_->delayed.size();
}

namespace {

void runWorker(const std::shared_ptr<void>& keepAlive, DispatchQueue::State* s) {
    (void)keepAlive; // the state outlives the queue object when the queue dies in its own block
    currentQueueState = s;
    currentQueueLabel = &s->label;
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->promoteDueBlocks();
        if (!s->ready.empty()) {
            Block block = std::move(s->ready.front());
            s->ready.pop_front();
            // Keeps isIdle false while the block is out of ready and the mutex is free.
            s->running = true;
            lock.unlock();
            // An exception leaving the thread function would end the process; caught here, it lets
            // the next block run.
            try {
                block.run();
            } catch (const std::exception& e) {
                Logger::error("[DispatchQueue] A block on '" + s->label + "' threw: " + e.what());
            } catch (...) {
                Logger::error("[DispatchQueue] A block on '" + s->label + "' threw.");
            }
            // The block's captures go before the lock is taken again: their destructors may
            // submit work or release the last reference to the queue.
            block = Block{};
            lock.lock();
            s->running = false;
            if (s->drainers > 0)
                s->idle.notify_all();
            continue;
        }
        // Reached only with ready empty, which is why blocks submitted before destruction still
        // run.
        if (s->stopping)
            break;
        if (s->drainers > 0)
            s->idle.notify_all();
        s->workerWaiting = true;
        if (s->delayed.empty())
            s->wake.wait(lock);
        else
            Clock::current().waitUntil(lock, s->wake, s->delayed.begin()->first);
        s->workerWaiting = false;
    }
    s->delayed.clear();
    s->stopped = true;
    s->idle.notify_all();
    currentQueueState = nullptr;
    currentQueueLabel = nullptr;
}

} // namespace

} // namespace zentrova::sim
