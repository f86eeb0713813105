#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zentrova {

// A value that writers replace and readers on any thread (an audio thread among them) read without
// a lock and without allocating. A write publishes a new value; the value it replaced is retired
// and freed by a later write, once no read that could still hold it is under way. Reads never free
// anything and never wait.
//
// Reads are counted in one of two generations. A write that finds the previous generation's count
// at zero frees what was retired before the current generation began (only reads of that earlier
// generation could still hold it) and opens the next generation; otherwise it frees nothing yet.
// So what is retired is freed once the reads that could read it have ended, however the reads of
// many threads overlap: no moment without any read under way is needed. What waits at any time is
// what was replaced during the two latest generations, each one as long as the reads of its time.
//
// Writers: one at a time (the owner's lock or thread). Readers: any number, any thread.
template <typename T>
class Published {
public:
    // Counts one read for as long as it lives. A read may look at the value several times: each
    // look gives the value current then, which stays valid until the read ends.
    class Read {
    public:
        // Any thread.
        explicit Read(const Published& published) noexcept;
        ~Read();
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;

        const T& operator*() const noexcept { return *published_.current_.load(std::memory_order_seq_cst); }
        const T* operator->() const noexcept { return published_.current_.load(std::memory_order_seq_cst); }

    private:
        const Published& published_;
        std::size_t generation_;
    };

    explicit Published(std::unique_ptr<const T> initial) : current_(initial.release()) {}
    // No read may be under way.
    ~Published() { delete current_.load(std::memory_order_relaxed); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Writers: the value the latest write published.
    const T& current() const noexcept { return *current_.load(std::memory_order_relaxed); }

    // Writers. Publishes `next` (not null) and frees what no read can hold any more.
    void publish(std::unique_ptr<const T> next);

    // Writers: what waits to be freed.
    std::size_t retiredCount() const noexcept { return older_.size() + recent_.size(); }

private:
    std::atomic<const T*> current_;
    std::atomic<uint64_t> generation_{0};
    mutable std::atomic<uint32_t> readers_[2] = {0, 0};
    // Writers only. Retired before the current generation began: only reads counted in the
    // previous generation may hold these.
    std::vector<std::unique_ptr<const T>> older_;
    // Retired during the current generation: reads of either generation may hold these.
    std::vector<std::unique_ptr<const T>> recent_;
};

// Implementation details

template <typename T>
Published<T>::Read::Read(const Published& published) noexcept
    : published_(published), generation_(published.generation_.load(std::memory_order_seq_cst) & 1) {
    // Counted before the value is loaded (both sequentially consistent, as the writer's exchange and
    // its look at the count): either the writer sees this read, or the read sees the new value. A
    // read that took a generation number gone stale is counted where the writer has already looked,
    // but it loads the value only after that look, so it sees what was current then.
    published_.readers_[generation_].fetch_add(1, std::memory_order_seq_cst);
}

template <typename T>
Published<T>::Read::~Read() {
    // Release: whatever the read did with a value happens before the writer that frees it.
    published_.readers_[generation_].fetch_sub(1, std::memory_order_seq_cst);
}

template <typename T>
void Published<T>::publish(std::unique_ptr<const T> next) {
    recent_.reserve(recent_.size() + 1); // the one step that may fail, before anything changes
    recent_.emplace_back(current_.exchange(next.release(), std::memory_order_seq_cst));
    const uint64_t generation = generation_.load(std::memory_order_relaxed);
    if (readers_[(generation + 1) & 1].load(std::memory_order_seq_cst) != 0)
        return;
    // Every read of the previous generation has ended: what they alone could hold goes, and the
    // current generation's reads become the ones to wait for.
    older_.clear();
    std::swap(older_, recent_);
    generation_.store(generation + 1, std::memory_order_seq_cst);
}

} // namespace zentrova
