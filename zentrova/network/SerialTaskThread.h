#pragma once

#include <functional>
#include <memory>

namespace zentrova {

// A thread that runs the tasks posted to it one at a time, in the order they were posted, off the
// network thread. The control server has three: its request thread (JSON-RPC requests, so a long
// one, an offline render, holds up only later requests, never the network thread that serves
// every connection, health checks, files and heartbeats; requests of all sessions share it
// because the object model they drive is not safe for calls from several threads at once), its
// bulk thread (large replies) and its upload writer.
//
// Work comes and goes in batches: the thread takes everything posted by the time it wakes, and a
// poster that brings a burst (the network thread, with every message one wake-up of its own
// brought in) wakes it once for the whole burst. On a single core each wake-up is a switch of
// threads, so a burst handed over a message at a time would be answered a few at a time.
//
// Threads: post from any thread; start, stop, setBatchEdges and the destructor from a host thread,
// never from a task. A task that throws is logged and the thread goes on.
class SerialTaskThread {
public:
    // When the thread learns of a task posted.
    enum class Wake {
        Now,
        // At the poster's next handOver() (or anyone's post with Wake::Now): for a poster that has
        // more to hand over before it waits, and promises to call handOver() before it does.
        AtHandOver,
    };

    SerialTaskThread();
    // Runs what is still queued, then ends the thread.
    ~SerialTaskThread();

    SerialTaskThread(const SerialTaskThread&) = delete;
    SerialTaskThread& operator=(const SerialTaskThread&) = delete;

    // Starts the thread; nothing while running. Tasks posted before run once it starts.
    void start();
    // Runs every task already posted (the one under way finishes first), then joins the thread.
    // Nothing while stopped.
    void stop();

    // A short task is one known to finish at once (reading or setting a value).
    void post(std::function<void()> task, Wake wake = Wake::Now, bool isShort = false);
    // Wakes the thread for the tasks posted with Wake::AtHandOver, if any wait.
    void handOver();

    // Runs the (short) task on the calling thread, before answering, when nothing is queued or
    // under way (and the thread runs); otherwise posts it. For work known to be short (reading a
    // value): the hand-over to the request thread and back costs two thread wake-ups, several times
    // the work itself, and a core shared with a busy process makes each wake-up wait for its turn.
    // Work that may take long is posted, so that it never holds up the caller (the network thread).
    // Runs under the same rule as the thread's tasks: never two at once, in the order posted.
    void postOrRunHere(std::function<void()> task, Wake wake = Wake::Now);
    // As postOrRunHere, for work that learns only as it starts whether it is short (setting a value
    // its object sets at once): where postOrRunHere would run it here, `task(true)` runs here under
    // the same rule, and answers false, having done nothing, when the work may take long after all.
    // The work is then posted in the place it took, before anything posted meanwhile, as a task
    // that is not short; when it cannot run here it is posted as a short one, as postOrRunHere
    // posts. On the thread it runs as `task(false)`, which does the work whatever it is.
    void postOrTryHere(std::function<bool(bool here)> task, Wake wake = Wake::Now);

    // Called on the request thread around each run of short tasks: `open` before the first,
    // `close` after the last, before any task that is not short and before the thread waits. What
    // short tasks hand back (replies) may be gathered between the two and handed on at once, with
    // one wake-up of its receiver instead of one each; a task that may take long never holds back
    // what went before it, and a run is closed and opened again every 64 tasks, so that many peers'
    // requests at once do not hold back the first replies until the last is answered. Set before
    // start().
    void setBatchEdges(std::function<void()> open, std::function<void()> close);

    // Tasks posted and not yet finished.
    std::size_t pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
