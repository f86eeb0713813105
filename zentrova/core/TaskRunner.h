#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zentrova::async {

// Runs one task on a thread of its own: once, or again and again with a pause of intervalMs between
// the end of one run and the start of the next, until stopped.
//
// start, stop and the destructor may be called from any thread (they are serialised), but never
// from the task itself: stop joins the worker. The task runs concurrently with its owner and guards
// whatever it shares. An exception that escapes the task is caught and logged at error level; a
// periodic runner goes on with its next run, a run-once runner ends.
class TaskRunner {
public:
    // A run-once runner. Nothing starts until start().
    explicit TaskRunner(std::function<void()> task);
    // A periodic runner when intervalMs is above 0, a run-once runner for 0.
    TaskRunner(uint64_t intervalMs, std::function<void()> task);
    // Stops and joins the worker first, if one runs.
    ~TaskRunner();

    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Starts the worker; does nothing while running. A run-once runner counts as running until
    // stop(), even after its one run has ended.
    void start();

    // Wakes a waiting worker at once and joins it; a run in progress is finished first, and no
    // further run starts. Does nothing while stopped.
    void stop();

private:
    void threadMain();
    void runTaskOnce();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova::async
