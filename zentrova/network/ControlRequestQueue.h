#pragma once

#include <functional>
#include <memory>

namespace zentrova {

// The control server's request thread: runs the work it is given one piece at a time, in the
// order it was posted, off the network thread. JSON-RPC requests run here, so a long one (an
// offline render) holds up only later requests, never the network thread that serves every
// connection, health checks, files and heartbeats. Requests of all sessions share the one thread
// because the object model they drive is not safe for calls from several threads at once.
//
// Threads: post from any thread; start, stop and the destructor from a host thread, never from a
// task. A task that throws is logged and the thread goes on.
class ControlRequestQueue {
public:
    ControlRequestQueue();
    // Runs what is still queued, then ends the thread.
    ~ControlRequestQueue();

    ControlRequestQueue(const ControlRequestQueue&) = delete;
    ControlRequestQueue& operator=(const ControlRequestQueue&) = delete;

    // Starts the thread; nothing while running. Tasks posted before run once it starts.
    void start();
    // Runs every task already posted (the one under way finishes first), then joins the thread.
    // Nothing while stopped.
    void stop();

    void post(std::function<void()> task);

    // Runs the task on the calling thread, before answering, when nothing is queued or under way
    // (and the thread runs); otherwise posts it. For work known to be short (reading a value): the
    // hand-over to the request thread and back costs two thread wake-ups, several times the work
    // itself, and a core shared with a busy process makes each wake-up wait for its turn. Work that
    // may take long is posted, so that it never holds up the caller (the network thread).
    // Runs under the same rule as the thread's tasks: never two at once, in the order posted.
    void postOrRunHere(std::function<void()> task);

    // Tasks posted and not yet finished.
    std::size_t pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
