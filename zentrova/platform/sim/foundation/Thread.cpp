#include <zentrova/platform/sim/foundation/Thread.h>

#include <zentrova/core/Logger.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace zentrova::sim {

namespace {

struct ThreadRecord {
    std::string name;
    uint64_t number = 0;
};

thread_local ThreadRecord currentRecord;
std::atomic<uint64_t> nextNumber{2}; // 1 is the main thread's

} // namespace

bool Thread::isMainThread() {
    // On Linux the first thread's id is the process id. Asked once per thread: log lines ask on
    // every line, and the answer never changes (a forked child's threads start their own record).
    thread_local const bool main = ::syscall(SYS_gettid) == ::getpid();
    return main;
}

std::string Thread::currentName() {
    return currentRecord.name;
}

void Thread::setCurrentName(const std::string& name) {
    currentRecord.name = name;
}

std::string Thread::currentDescription() {
    if (currentRecord.number == 0)
        currentRecord.number = isMainThread() ? 1 : nextNumber.fetch_add(1, std::memory_order_relaxed);
    char text[96];
    std::snprintf(text, sizeof text, "<NSThread: %p>{number = %llu, name = ", static_cast<const void*>(&currentRecord),
                  static_cast<unsigned long long>(currentRecord.number));
    return text + (currentRecord.name.empty() ? std::string("(null)") : currentRecord.name) + "}";
}

void Thread::detachNewThread(std::function<void()> block) {
    std::thread([block = std::move(block)] {
        try {
            block();
        } catch (const std::exception& e) {
            Logger::error(std::string("[Thread] A detached thread's block threw: ") + e.what());
        } catch (...) {
            Logger::error("[Thread] A detached thread's block threw.");
        }
    }).detach();
}

} // namespace zentrova::sim
