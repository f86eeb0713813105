#include <zentrova/network/SerialTaskThread.h>

#include <zentrova/core/Logger.h>

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace zentrova {

namespace {

// How many short tasks one run may hold back what they hand on for: a burst of one peer's 64
// requests fits, and a crowd of peers' requests goes out in pieces this long. Counted, not timed:
// a busy or slow core then changes how long a reply waits, never how the replies are batched.
constexpr std::size_t kLongestRun = 64;

} // namespace

struct SerialTaskThread::Impl {
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            // Sleeps as soon as it runs out of work, and never looks for more meanwhile: a thread
            // that yields while it looks hands the processor to anything else ready on its core
            // for a whole time slice, every time. Batching comes from taking everything posted by
            // the time it wakes (one lock for a burst, not one per task), never from waiting.
            // A task run on its poster's thread goes first: tasks never run two at once.
            wake.wait(lock, [this] { return (stopping || !tasks.empty()) && !runningHere; });
            if (tasks.empty())
                return; // stopping, and everything posted has run
            running.swap(tasks);
            underWay = true;
            lock.unlock();
            bool open = false;
            std::size_t inRun = 0;
            for (auto& task : running) {
                if (task.isShort != open) {
                    callEdge(task.isShort ? openBatch : closeBatch);
                    open = task.isShort;
                    inRun = 0;
                } else if (open && inRun == kLongestRun) {
                    // Many sessions' requests at once: the first replies do not wait for the last.
                    callEdge(closeBatch);
                    callEdge(openBatch);
                    inRun = 0;
                }
                ++inRun;
                runOne(task.run);
            }
            if (open)
                callEdge(closeBatch);
            running.clear();
            lock.lock();
            underWay = false;
        }
    }

    static void callEdge(const std::function<void()>& edge) {
        if (!edge)
            return;
        try {
            edge();
        } catch (const std::exception& e) {
            Logger::error(std::string("[ZentrovaServer] Handing on a batch of replies failed: ") + e.what());
        } catch (...) {
            Logger::error("[ZentrovaServer] Handing on a batch of replies failed with an unknown exception");
        }
    }

    void runOne(std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            Logger::error(std::string("[ZentrovaServer] Request failed: ") + e.what());
        } catch (...) {
            Logger::error("[ZentrovaServer] Request failed with an unknown exception");
        }
        // Destroyed before the next one runs: what it captured may take time to let go of, and it
        // counts as unfinished until it is gone.
        task = nullptr;
        unfinished.fetch_sub(1, std::memory_order_relaxed);
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    struct Task {
        std::function<void()> run;
        bool isShort = false;
    };
    std::deque<Task> tasks;
    std::deque<Task> running; // the thread's own: the tasks it took last
    std::function<void()> openBatch;
    std::function<void()> closeBatch;
    std::atomic<std::size_t> unfinished{0};
    bool stopping = false;
    bool underWay = false;   // the thread runs the tasks it took
    bool runningHere = false; // a poster runs its task on its own thread
    bool handOverOwed = false; // tasks were posted with Wake::AtHandOver since the last wake-up

    std::thread thread;
};

SerialTaskThread::SerialTaskThread() : impl_(std::make_unique<Impl>()) {}

SerialTaskThread::~SerialTaskThread() {
    stop();
}

void SerialTaskThread::start() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->thread.joinable())
        return;
    impl_->stopping = false;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void SerialTaskThread::stop() {
    std::thread thread;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->thread.joinable())
            return;
        impl_->stopping = true;
        thread = std::move(impl_->thread);
    }
    impl_->wake.notify_all();
    thread.join();
}

void SerialTaskThread::post(std::function<void()> task, Wake wake, bool isShort) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.push_back({std::move(task), isShort});
        impl_->unfinished.fetch_add(1, std::memory_order_relaxed);
        if (wake == Wake::AtHandOver) {
            impl_->handOverOwed = true;
            return;
        }
        impl_->handOverOwed = false;
    }
    impl_->wake.notify_one();
}

void SerialTaskThread::handOver() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!std::exchange(impl_->handOverOwed, false))
            return;
    }
    impl_->wake.notify_one();
}

void SerialTaskThread::setBatchEdges(std::function<void()> open, std::function<void()> close) {
    std::lock_guard lock(impl_->mutex);
    impl_->openBatch = std::move(open);
    impl_->closeBatch = std::move(close);
}

void SerialTaskThread::postOrRunHere(std::function<void()> task, Wake wake) {
    // Work that never declines: tried here, it is done here.
    postOrTryHere(
        [task = std::move(task)](bool) mutable {
            task();
            return true;
        },
        wake);
}

void SerialTaskThread::postOrTryHere(std::function<bool(bool here)> task, Wake wake) {
    bool here = false;
    {
        std::lock_guard lock(impl_->mutex);
        here = impl_->tasks.empty() && !impl_->underWay && !impl_->runningHere && !impl_->stopping &&
               impl_->thread.joinable();
        if (here) {
            impl_->runningHere = true;
            impl_->unfinished.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!here) {
        post([task = std::move(task)] { task(false); }, wake, true);
        return;
    }
    bool done = true;
    try {
        done = task(true);
    } catch (const std::exception& e) {
        Logger::error(std::string("[ZentrovaServer] Request failed: ") + e.what());
    } catch (...) {
        Logger::error("[ZentrovaServer] Request failed with an unknown exception");
    }
    if (done) {
        // As a task run by the thread: gone before the next one runs.
        task = nullptr;
        impl_->unfinished.fetch_sub(1, std::memory_order_relaxed);
    }
    bool wakeThread = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->runningHere = false;
        // Still counted unfinished when it goes to the thread, first: it came before whatever was
        // posted while it was looked at.
        if (!done)
            impl_->tasks.push_front({[task = std::move(task)] { task(false); }, false});
        // Whatever another thread posted meanwhile waited for this one; a task handed to the
        // thread here is not held back for a hand-over, which its poster may have had already.
        wakeThread = !impl_->tasks.empty() || impl_->stopping;
    }
    if (wakeThread)
        impl_->wake.notify_one();
}

std::size_t SerialTaskThread::pending() const {
    return impl_->unfinished.load(std::memory_order_relaxed);
}

} // namespace zentrova
