/*
 * Owns all pipes in pipes_ and maps IDs to the registered ones in table_, both under one mutex. A
 * sink creates its pipe with one user; sources add and drop theirs through the locked methods,
 * inside changeUnderLock. A pipe is freed once it is unregistered and has no users, so it can
 * outlive its sink. Operations that change the table call advance after unlocking.
 */
#include <zentrova/nodes/PipeRegistry.h>

#include <zentrova/nodes/Pipe.h>

#include <algorithm>

namespace zentrova {

PipeRegistry& PipeRegistry::getInstance() {
    // Never destroyed: a node that outlives static destruction may still let its pipe go.
    static PipeRegistry* instance = new PipeRegistry();
    return *instance;
}

// The caller holds the mutex. The ID is free at this moment but not reserved; createSinkPipe
// enters it in the table under the same lock.
std::string PipeRegistry::nextFreeIDLocked() {
    for (;;) {
        std::string id = "pipe" + std::to_string(counter_.getNext());
        if (table_.find(id) == table_.end())
            return id;
    }
}

std::string PipeRegistry::getNextPipeID() {
    std::lock_guard lock(mutex_);
    return nextFreeIDLocked();
}

Pipe* PipeRegistry::createSinkPipe() {
    // The storage is allocated outside the lock, so that sources are not kept waiting for it.
    auto pipe = std::make_unique<Pipe>(std::string());
    // Counts the sink itself. Relaxed order is enough because no other thread can reach the pipe
    // before the mutex publishes it.
    pipe->users_.store(1, std::memory_order_relaxed);
    Pipe* created = pipe.get();
    {
        std::lock_guard lock(mutex_);
        collectLocked();
        created->name_ = nextFreeIDLocked();
        created->registered_ = true;
        pipes_.push_back(std::move(pipe));
        table_[created->name_] = created;
    }
    advance();
    return created;
}

void PipeRegistry::releaseSinkPipe(Pipe* pipe) {
    if (pipe == nullptr)
        return;
    {
        std::lock_guard lock(mutex_);
        const auto entry = table_.find(pipe->name_);
        if (entry != table_.end() && entry->second == pipe)
            table_.erase(entry);
        // Cleared before collecting, since a registered pipe is never freed. With two sources
        // still attached the count goes from 3 to 2: the pipe can no longer be found by ID, but
        // its memory stays until both let go.
        pipe->registered_ = false;
        lockedRelease(pipe);
        collectLocked();
    }
    advance();
}

Pipe* PipeRegistry::findPipe(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto entry = table_.find(id);
    return entry != table_.end() ? entry->second : nullptr;
}

std::string PipeRegistry::getName(const Pipe& pipe) {
    std::lock_guard lock(mutex_);
    return pipe.name_;
}

// Asking for the pipe's own registered name answers Unchanged, another pipe's name Taken; both
// return before anything is altered and without calling advance.
PipeRegistry::Rename PipeRegistry::rename(Pipe& pipe, const std::string& newName) {
    {
        std::lock_guard lock(mutex_);
        const auto taken = table_.find(newName);
        if (taken != table_.end())
            return taken->second == &pipe ? Rename::Unchanged : Rename::Taken;
        const auto entry = table_.find(pipe.name_);
        if (entry != table_.end() && entry->second == &pipe)
            table_.erase(entry);
        pipe.name_ = newName;
        // An unregistered pipe takes the name but stays out of the table, or a lookup could return
        // a pipe whose sink is gone.
        if (pipe.registered_)
            table_[newName] = &pipe;
    }
    advance();
    return Rename::Renamed;
}

// Returns how many pipes remain, not how many were freed.
size_t PipeRegistry::collectUnusedPipes() {
    std::lock_guard lock(mutex_);
    collectLocked();
    return pipes_.size();
}

size_t PipeRegistry::getNumberOfPipes() {
    std::lock_guard lock(mutex_);
    return pipes_.size();
}

// The callback runs with the mutex held, so it must use lockedAcquire and lockedRelease rather
// than methods that lock. Collection waits until it ends, so a pipe released and acquired again
// within one change survives. If the callback throws, neither collection nor advance happens.
void PipeRegistry::changeUnderLock(const std::function<void()>& change) {
    {
        std::lock_guard lock(mutex_);
        change();
        collectLocked();
    }
    advance();
}

// Only lowers the count; freeing is left to the next collectLocked.
void PipeRegistry::lockedRelease(Pipe* pipe) noexcept {
    if (pipe != nullptr)
        pipe->users_.fetch_sub(1, std::memory_order_acq_rel);
}

// Finding the pipe and counting the user happen under one lock, so collection cannot free it in
// between; an unknown ID gives null.
Pipe* PipeRegistry::lockedAcquire(const std::string& id) noexcept {
    const auto entry = table_.find(id);
    if (entry == table_.end())
        return nullptr;
    entry->second->users_.fetch_add(1, std::memory_order_acq_rel);
    return entry->second;
}

void PipeRegistry::collectLocked() {
    // Users only grow through the table, under this mutex, so an unregistered pipe at 0 stays at 0.
    std::erase_if(pipes_, [](const std::unique_ptr<Pipe>& pipe) {
        return !pipe->registered_ && pipe->users_.load(std::memory_order_acquire) == 0;
    });
}

} // namespace zentrova
