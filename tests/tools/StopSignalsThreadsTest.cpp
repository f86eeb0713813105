// A thread that waits for a stop signal is woken by it, in a child process of its own: the first
// signal makes StopSignals::descriptor readable, whichever thread the signal lands on.
#include "zentrova/StopSignals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

using zentrova::host::StopSignals;

namespace {

// In the child: 0 when a thread waiting on the descriptor was woken by `signal`.
[[noreturn]] void waitForTheSignalOnAThread(int signal) {
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        ::signal(s, SIG_DFL);
    StopSignals::install();
    pollfd before{StopSignals::descriptor(), POLLIN, 0};
    if (before.fd < 0 || ::poll(&before, 1, 0) != 0)
        _exit(1); // readable before any signal
    int woken = -1;
    std::thread waiter([&woken] {
        pollfd watched{StopSignals::descriptor(), POLLIN, 0};
        // Generous: the signal comes at once; a waiter never woken ends the child as failed.
        woken = ::poll(&watched, 1, 60000) == 1 && (watched.revents & POLLIN) != 0 ? 1 : 0;
    });
    ::kill(::getpid(), signal);
    waiter.join();
    _exit(woken == 1 && StopSignals::received() == signal ? 0 : 2);
}

} // namespace

TEST(StopSignalsThreads, AWaitingThreadIsWokenByTheFirstSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(StopSignals::name(signal));
        EXPECT_EXIT(waitForTheSignalOnAThread(signal), ::testing::ExitedWithCode(0), "");
    }
}
