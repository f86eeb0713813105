#include "zentrova/StopSignals.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zentrova::host {

namespace {

std::atomic<int> first{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
// The pipe a first stop signal writes a byte into, so a thread waiting on its read end wakes at
// once; -1 until install() made it.
std::atomic<int> pipeRead{-1};
std::atomic<int> pipeWrite{-1};
std::atomic<StopSignals::StopAction> stopAction{nullptr};
static_assert(std::atomic<StopSignals::StopAction>::is_always_lock_free, "read in a signal handler");

void runStopAction() {
    if (const StopSignals::StopAction action = stopAction.load(); action != nullptr)
        action();
}

void restoreDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void onSignal(int signal) {
    int none = 0;
    if (first.compare_exchange_strong(none, signal)) {
        // write() is safe in a handler; the end does not block, and one byte is all it tells.
        const int saved = errno;
        if (const int end = pipeWrite.load(); end >= 0) {
            const char byte = 1;
            (void)!::write(end, &byte, 1);
        }
        runStopAction();
        errno = saved;
        return;
    }
    // The second: its default action ends the process once this handler returns.
    restoreDefault(signal);
    raise(signal);
}

bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

sigset_t StopSignals::set() {
    sigset_t signals;
    sigemptyset(&signals);
    // Started as a background job by a shell without job control, which ignores SIGINT for it: the
    // Ctrl-C meant for the foreground does not stop it.
    if (!ignored(SIGINT))
        sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Started under nohup: the terminal may close, the command goes on.
    if (!ignored(SIGHUP))
        sigaddset(&signals, SIGHUP);
    return signals;
}

void StopSignals::install() {
    const sigset_t signals = set();
    int ends[2];
    if (pipeRead.load() < 0 && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        pipeRead.store(ends[0]);
        pipeWrite.store(ends[1]);
    }
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&signals, signal) == 1)
            sigaction(signal, &action, nullptr);
}

void StopSignals::deliver(int signal) {
    int none = 0;
    if (first.compare_exchange_strong(none, signal)) {
        runStopAction();
        return;
    }
    restoreDefault(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

void StopSignals::setStopAction(StopAction action) {
    stopAction.store(action);
    // A signal noted before the action was there; running it twice does no harm.
    if (action != nullptr && first.load() != 0)
        action();
}

int StopSignals::received() {
    return first.load();
}

int StopSignals::descriptor() {
    return pipeRead.load();
}

std::string StopSignals::name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace zentrova::host
