#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zentrova::sim {

// What code can learn about the thread it runs on (NSThread's class side).
//
// Assumed platform behaviour: the main thread is the process's first thread; every thread has a
// name, empty unless set, and a description naming its number and name.
class Thread {
public:
    Thread() = delete;

    // Any thread. True on the thread that started the process.
    static bool isMainThread();

    // The calling thread's name ("" until set; "main" is not implied).
    static std::string currentName();
    static void setCurrentName(const std::string& name);

    // "<NSThread: 0x...>{number = N, name = NAME}", N counted from 1 in the order threads first ask,
    // the main thread always 1; "(null)" for an unset name.
    static std::string currentDescription();

    // Starts a detached thread running the block (detachNewThreadWithBlock:). An exception that
    // escapes the block is caught and logged.
    static void detachNewThread(std::function<void()> block);
};

} // namespace zentrova::sim
