#include <zentrova/core/TaskRunner.h>

#include <zentrova/core/Logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace zentrova::async {

namespace {
// Far enough to mean "until stopped", near enough that adding it to the monotonic clock cannot
// overflow and turn the wait into a busy loop.
constexpr uint64_t kLongestIntervalMs = uint64_t{100} * 365 * 24 * 60 * 60 * 1000;
} // namespace

struct TaskRunner::Impl {
    Impl(uint64_t interval, std::function<void()> work)
        : intervalMs(std::min(interval, kLongestIntervalMs)), task(std::move(work)) {}

    const uint64_t intervalMs;
    std::function<void()> task;
    std::thread worker;
    std::condition_variable wakeUp;
    std::mutex waitMutex;    // held by the worker while it tests stopRequested and waits
    std::mutex controlMutex; // serialises start, stop and destruction
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
};

TaskRunner::TaskRunner(std::function<void()> task) : TaskRunner(0, std::move(task)) {}

TaskRunner::TaskRunner(uint64_t intervalMs, std::function<void()> task)
    : impl_(std::make_unique<Impl>(intervalMs, std::move(task))) {}

TaskRunner::~TaskRunner() {
    stop();
}

void TaskRunner::start() {
    std::lock_guard control(impl_->controlMutex);
    if (impl_->running.load())
        return;
    impl_->stopRequested.store(false);
    impl_->worker = std::thread([this] { threadMain(); }); // may throw: then still stopped
    impl_->running.store(true);
}

void TaskRunner::stop() {
    std::lock_guard control(impl_->controlMutex);
    if (!impl_->running.load())
        return;
    {
        // Setting the flag under the wait mutex means the worker is either before its test of the
        // flag (and sees it) or already waiting (and gets the notification): a stop never waits
        // out an interval.
        std::lock_guard wait(impl_->waitMutex);
        impl_->stopRequested.store(true);
    }
    impl_->wakeUp.notify_one();
    impl_->worker.join();
    impl_->running.store(false);
}

void TaskRunner::runTaskOnce() {
    // Nothing may escape a thread's entry function: an exception there ends the process.
    try {
        if (impl_->task)
            impl_->task();
    } catch (const std::exception& e) {
        Logger::error(std::string("[TaskRunner] Task threw an exception: ") + e.what());
    } catch (...) {
        Logger::error("[TaskRunner] Task threw an exception of unknown type.");
    }
}

void TaskRunner::threadMain() {
    if (impl_->intervalMs == 0) {
        runTaskOnce();
        return;
    }
    if (impl_->stopRequested.load())
        return;
    for (;;) {
        runTaskOnce();
        std::unique_lock wait(impl_->waitMutex);
        // Measured from the end of the run, on the monotonic clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(impl_->intervalMs);
        impl_->wakeUp.wait_until(wait, deadline, [this] { return impl_->stopRequested.load(); });
        if (impl_->stopRequested.load())
            return;
    }
}

} // namespace zentrova::async
