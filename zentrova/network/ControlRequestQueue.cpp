#include <zentrova/network/ControlRequestQueue.h>

#include <zentrova/core/Logger.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zentrova {

struct ControlRequestQueue::Impl {
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            // Sleeps as soon as it runs out of work, and never looks for more meanwhile: a thread
            // that yields while it looks hands the processor to anything else ready on its core
            // for a whole time slice, every time. Batching comes from taking everything posted by
            // the time it wakes (one lock for a burst, not one per task), never from waiting.
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty())
                return; // stopping, and everything posted has run
            running.swap(tasks);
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

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> running; // the thread's own: the tasks it took last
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
        thread = std::move(impl_->thread);
    }
    impl_->wake.notify_all();
    thread.join();
}

void ControlRequestQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.push_back(std::move(task));
        impl_->unfinished.fetch_add(1, std::memory_order_relaxed);
    }
    impl_->wake.notify_one();
}

std::size_t ControlRequestQueue::pending() const {
    return impl_->unfinished.load(std::memory_order_relaxed);
}

} // namespace zentrova
