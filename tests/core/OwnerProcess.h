#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zentrova::test {

// Another process that owns scratch: a child that runs `prepare` (which makes, opens and locks
// what the child is to own, and leaves it open), says so, and then holds it all until it is
// killed with SIGKILL, as a run killed at any moment is: nothing of it cleans up.
class OwnerProcess {
public:
    explicit OwnerProcess(const std::function<bool()>& prepare) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const char answer = prepare() ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        ready_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~OwnerProcess() { kill(); }
    OwnerProcess(const OwnerProcess&) = delete;
    OwnerProcess& operator=(const OwnerProcess&) = delete;

    // Whether `prepare` answered true.
    bool isReady() const { return ready_; }
    pid_t pid() const { return pid_; }

    // kill -9, and reaped: what it held is let go by the kernel alone.
    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace zentrova::test
