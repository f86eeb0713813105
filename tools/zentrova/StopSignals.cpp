#include "zentrova/StopSignals.h"

#include <signal.h>

#include <atomic>

namespace zentrova::host {

namespace {

std::atomic<int> first{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void restoreDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void onSignal(int signal) {
    int none = 0;
    if (first.compare_exchange_strong(none, signal))
        return;
    // The second: its default action ends the process once this handler returns.
    restoreDefault(signal);
    raise(signal);
}

} // namespace

void StopSignals::install() {
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignals::received() {
    return first.load();
}

std::string StopSignals::name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace zentrova::host
