#include <zentrova/network/ControlRequestQueue.h>

#include <zentrova/core/Logger.h>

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
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty())
                return; // stopping, and everything posted has run
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                Logger::error(std::string("[ZentrovaServer] Request failed: ") + e.what());
            } catch (...) {
                Logger::error("[ZentrovaServer] Request failed with an unknown exception");
            }
            // Destroyed outside the lock: what it captured may take time to let go of.
            task = nullptr;
            lock.lock();
            --unfinished;
        }
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::size_t unfinished = 0;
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
        ++impl_->unfinished;
    }
    impl_->wake.notify_one();
}

std::size_t ControlRequestQueue::pending() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unfinished;
}

} // namespace zentrova
