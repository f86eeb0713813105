#include <zentrova/network/ControlRequestQueue.h>

#include <zentrova/core/Logger.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zentrova {

namespace {

// How long the thread keeps looking for more tasks after running some before it sleeps: a peer
// that sends requests without waiting has the next ones handed over within microseconds, and a
// sleep and wake-up costs both threads more than that.
constexpr std::chrono::microseconds kLookForWorkAfterWork{50};

} // namespace

struct ControlRequestQueue::Impl {
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (tasks.empty() && !stopping) {
                lock.unlock();
                lookForWork();
                lock.lock();
            }
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty())
                return; // stopping, and everything posted has run
            // Everything posted so far is taken at once: one lock for a burst, not one per task.
            running.swap(tasks);
            queued.store(false, std::memory_order_relaxed);
            lock.unlock();
            for (auto& task : running) {
                try {
                    task();
                } catch (const std::exception& e) {
                    Logger::error(std::string("[ZentrovaServer] Request failed: ") + e.what());
                } catch (...) {
                    Logger::error("[ZentrovaServer] Request failed with an unknown exception");
                }
                // Destroyed before the next one runs: what it captured may take time to let go of,
                // and it counts as unfinished until it is gone.
                task = nullptr;
                unfinished.fetch_sub(1, std::memory_order_relaxed);
            }
            running.clear();
            lock.lock();
        }
    }

    // Outside the lock: returns when a task was posted, the queue stops, or the time is up.
    void lookForWork() {
        const auto until = std::chrono::steady_clock::now() + kLookForWorkAfterWork;
        while (!queued.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> running; // the thread's own: the tasks it took last
    // Whether tasks is not empty (or stop was asked), readable without the lock.
    std::atomic<bool> queued{false};
    std::atomic<std::size_t> unfinished{0};
    bool stopping = false;
    std::thread thread;
};

ControlRequestQueue::ControlRequestQueue() : impl_(std::make_unique<Impl>()) {}

ControlRequestQueue::~ControlRequestQueue() {
    stop();
}

void ControlRequestQueue::start() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->thread.joinable())
        return;
    impl_->stopping = false;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void ControlRequestQueue::stop() {
    std::thread thread;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->thread.joinable())
            return;
        impl_->stopping = true;
        impl_->queued.store(true, std::memory_order_relaxed);
        thread = std::move(impl_->thread);
    }
    impl_->wake.notify_all();
    thread.join();
}

void ControlRequestQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.push_back(std::move(task));
        impl_->queued.store(true, std::memory_order_relaxed);
        impl_->unfinished.fetch_add(1, std::memory_order_relaxed);
    }
    impl_->wake.notify_one();
}

std::size_t ControlRequestQueue::pending() const {
    return impl_->unfinished.load(std::memory_order_relaxed);
}

} // namespace zentrova
