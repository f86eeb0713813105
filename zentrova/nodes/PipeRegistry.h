#pragma once

#include <zentrova/core/Counter.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova {

class Pipe;

// The process-wide table of pipes by ID, and the owner of every pipe.
//
// A pipe is created for its sink and counts its users: the sink, and each source that resolved
// it. When the sink goes the pipe leaves the table at once, so no source finds it any more, but the
// pipe itself stays while a source still holds it; it is freed on a control thread only (by the
// registry's own control calls, or collectUnusedPipes), never by an audio thread letting go.
//
// Control threads change the table under the mutex and then advance the generation. Sources on
// audio threads never wait: when the generation moved since they last looked they try_lock the
// mutex and, if another thread holds it, keep the pipe they have and look again at the next block.
class PipeRegistry {
public:
    enum class Rename { Renamed, Unchanged, Taken };

    static PipeRegistry& getInstance();

    // Control thread. A new pipe under the next free generated ID, with its sink as its one user.
    Pipe* createSinkPipe();
    // Control thread. The sink lets go: the pipe leaves the table (only the entry that points to
    // it) and is freed once no source holds it.
    void releaseSinkPipe(Pipe* pipe);

    // Control thread. "pipe" + the next counter value not registered already.
    std::string getNextPipeID();
    Pipe* findPipe(const std::string& id);
    std::string getName(const Pipe& pipe);
    // Taken: another pipe holds the ID (nothing changes). Unchanged: the pipe's own ID.
    Rename rename(Pipe& pipe, const std::string& newName);

    // Control thread. Frees the pipes no sink and no source hold. Answers how many are left.
    size_t collectUnusedPipes();
    // Control thread. Pipes alive, registered or waiting to be freed.
    size_t getNumberOfPipes();

    // Control thread: `change` runs under the mutex, then the generation advances so that every
    // source looks its pipe up again (a source's own ID is kept under this mutex too).
    void changeUnderLock(const std::function<void()>& change);
    // Control thread, under the mutex of changeUnderLock or a lock of getMutex().
    void lockedRelease(Pipe* pipe) noexcept;

    // Audio thread.
    uint64_t getGeneration() const noexcept { return generation_.load(std::memory_order_acquire); }
    std::mutex& getMutex() noexcept { return mutex_; }
    // Audio thread, holding the mutex (try_lock): the registered pipe with the ID, with one more
    // user, or null. The previous pipe is released with lockedRelease.
    Pipe* lockedAcquire(const std::string& id) noexcept;

private:
    PipeRegistry() = default;
    void advance() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }
    std::string nextFreeIDLocked();
    void collectLocked();

    std::mutex mutex_;
    std::map<std::string, Pipe*, std::less<>> table_;
    std::vector<std::unique_ptr<Pipe>> pipes_;
    std::atomic<uint64_t> generation_{1};
    Counter counter_;
};

} // namespace zentrova
