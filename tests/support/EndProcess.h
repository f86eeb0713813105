#pragma once

// Ends a child process the tests started: SIGTERM, for it to clean up as it stops, then SIGKILL
// when it has not ended within the grace time, so that no test waits on a child for ever.

#include <cerrno>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace zentrova::test {

// The child's wait status once it has ended and been reaped; -1 when it was not ours to reap.
inline int endProcess(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0)
                if (errno != EINTR)
                    return -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zentrova::test
