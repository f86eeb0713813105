#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace zentrova {

// Where node objects live: carved one after another out of large blocks, so that nodes made one
// after another (a graph's configuration) sit side by side in memory, rather than wherever the
// heap has room between the many small allocations each node's construction makes. Blocks walk
// every node object of a graph, and a negotiation every one it visits: scattered over thousands
// of pages, each object would cost a cache miss and an address translation miss of its own; side
// by side, a few hundred objects share a page and the memory system streams them.
//
// The room of a freed object is kept for a later object of its size class (multiples of
// ALIGNMENT); the blocks themselves are kept until the storage is destroyed, which the process's
// own storage never is (a node may be deleted during static destruction). Objects larger than
// LARGEST bytes come from the global heap.
//
// Any thread: one mutex guards the storage. Not for the audio thread (nodes are made and deleted on
// control threads).
class NodeStorage {
public:
    static constexpr std::size_t ALIGNMENT = 64;
    static constexpr std::size_t LARGEST = 4096;
    static constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

    NodeStorage() = default;
    ~NodeStorage();
    NodeStorage(const NodeStorage&) = delete;
    NodeStorage& operator=(const NodeStorage&) = delete;

    // The storage every Node is allocated from.
    static NodeStorage& getInstance();

    // Room for an object of `size` bytes, aligned to ALIGNMENT when at most LARGEST; throws
    // std::bad_alloc like operator new.
    void* allocate(std::size_t size);
    // Gives back what allocate(size) returned, with the same size. Never throws.
    void deallocate(void* pointer, std::size_t size) noexcept;

private:
    static std::size_t sizeClass(std::size_t size) noexcept { return (size + ALIGNMENT - 1) / ALIGNMENT; }

    // A freed object's room, holding the link to the next one of its class.
    struct FreeRoom {
        FreeRoom* next;
    };

    std::mutex mutex_;
    std::vector<void*> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
    FreeRoom* freeRooms_[LARGEST / ALIGNMENT + 1] = {};
};

} // namespace zentrova
