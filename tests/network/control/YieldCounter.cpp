/*
 * Stands in for the C library's sched_yield in the test program. The replacement tallies a call
 * when the caller's kernel thread id matches the current watch, then makes the real system call,
 * so threads still yield. A test picks whom to watch, lets the threads run and reads the tally.
 */
#include <tests/network/control/YieldCounter.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

enum Watch : int { Nobody, OthersThan, Only };

std::atomic<int> watch{Nobody};
std::atomic<long> watchedTid{0};
std::atomic<long> yields{0};

} // namespace

extern "C" int sched_yield() noexcept {
    const int mode = watch.load(std::memory_order_acquire);
    if (mode != Nobody) {
        const bool same = static_cast<long>(::syscall(SYS_gettid)) == watchedTid.load(std::memory_order_relaxed);
        if ((mode == Only) == same)
            yields.fetch_add(1, std::memory_order_relaxed);
    }
    return static_cast<int>(::syscall(SYS_sched_yield));
}

namespace zentrova::test {

void countYieldsOfOtherThreads() {
    // Watching is switched off while the id and the tally change.
    watch.store(Nobody, std::memory_order_release);
    watchedTid.store(static_cast<long>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    yields.store(0, std::memory_order_relaxed);
    watch.store(OthersThan, std::memory_order_release);
}

void countYieldsOfThread(long tid) {
    watch.store(Nobody, std::memory_order_release);
    watchedTid.store(tid, std::memory_order_relaxed);
    yields.store(0, std::memory_order_relaxed);
    watch.store(Only, std::memory_order_release);
}

long countedYields() {
    return yields.load(std::memory_order_relaxed);
}

} // namespace zentrova::test
