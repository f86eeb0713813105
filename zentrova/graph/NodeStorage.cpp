#include <zentrova/graph/NodeStorage.h>

#include <new>

namespace zentrova {

NodeStorage::~NodeStorage() {
    for (void* block : blocks_)
        ::operator delete(block, std::align_val_t{ALIGNMENT});
}

NodeStorage& NodeStorage::getInstance() {
    // Never destroyed: nodes owned by static objects may be deleted after it would have been.
    static NodeStorage* const storage = new NodeStorage;
    return *storage;
}

void* NodeStorage::allocate(std::size_t size) {
    if (size > LARGEST)
        return ::operator new(size);
    const std::size_t sizeClassIndex = sizeClass(size == 0 ? 1 : size);
    const std::size_t bytes = sizeClassIndex * ALIGNMENT;
    std::lock_guard<std::mutex> lock(mutex_);
    if (FreeRoom* room = freeRooms_[sizeClassIndex]) {
        freeRooms_[sizeClassIndex] = room->next;
        return room;
    }
    if (left_ < bytes) {
        // The rest of the old block stays unused: at most LARGEST bytes of each megabyte.
        blocks_.reserve(blocks_.size() + 1);
        void* block = ::operator new(BLOCK_BYTES, std::align_val_t{ALIGNMENT});
        blocks_.push_back(block);
        next_ = static_cast<char*>(block);
        left_ = BLOCK_BYTES;
    }
    void* room = next_;
    next_ += bytes;
    left_ -= bytes;
    return room;
}

void NodeStorage::deallocate(void* pointer, std::size_t size) noexcept {
    if (pointer == nullptr)
        return;
    if (size > LARGEST) {
        ::operator delete(pointer);
        return;
    }
    const std::size_t sizeClassIndex = sizeClass(size == 0 ? 1 : size);
    std::lock_guard<std::mutex> lock(mutex_);
    auto* room = ::new (pointer) FreeRoom{freeRooms_[sizeClassIndex]};
    freeRooms_[sizeClassIndex] = room;
}

} // namespace zentrova
