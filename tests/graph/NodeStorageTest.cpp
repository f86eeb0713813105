// Where node objects live: side by side in the order they are made, aligned, their room reused by
// later objects of their size class, the largest from the global heap.
#include <zentrova/graph/NodeStorage.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

using namespace zentrova;

namespace {

std::uintptr_t address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

} // namespace

TEST(NodeStorage, ObjectsMadeOneAfterAnotherSitSideBySideAndAligned) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{64}, std::size_t{120}, std::size_t{4096}}) {
        NodeStorage storage;
        std::vector<void*> objects;
        for (int i = 0; i < 100; ++i) {
            objects.push_back(storage.allocate(size));
            std::memset(objects.back(), 0xab, size);
        }
        const std::size_t stride = (size + NodeStorage::ALIGNMENT - 1) / NodeStorage::ALIGNMENT * NodeStorage::ALIGNMENT;
        std::size_t adjacent = 0;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(address(objects[i]) % NodeStorage::ALIGNMENT, 0u) << size;
            if (i > 0 && address(objects[i]) == address(objects[i - 1]) + stride)
                ++adjacent;
        }
        // Only a step to a new block breaks the run.
        EXPECT_GE(adjacent, objects.size() - 2) << size;
        for (void* object : objects)
            storage.deallocate(object, size);
    }
}

TEST(NodeStorage, FreedRoomGoesToTheNextObjectOfItsSizeClassOnly) {
    NodeStorage storage;
    void* first = storage.allocate(100);
    void* second = storage.allocate(100);
    storage.deallocate(first, 100);
    // Another size class does not take it.
    void* other = storage.allocate(200);
    EXPECT_NE(other, first);
    // The same class does, newest freed first; 65 to 128 bytes share a class.
    storage.deallocate(second, 100);
    EXPECT_EQ(storage.allocate(128), second);
    EXPECT_EQ(storage.allocate(65), first);
    EXPECT_NE(storage.allocate(100), first);
}

TEST(NodeStorage, ObjectsOverTheLargestSizeComeFromTheHeapAndGoBack) {
    NodeStorage storage;
    std::set<void*> seen;
    for (int i = 0; i < 10; ++i) {
        void* large = storage.allocate(NodeStorage::LARGEST + 1);
        std::memset(large, 0xcd, NodeStorage::LARGEST + 1);
        seen.insert(large);
        storage.deallocate(large, NodeStorage::LARGEST + 1);
    }
    storage.deallocate(nullptr, 100);
    // More than one block's worth of objects, all writable, all distinct.
    std::vector<void*> objects;
    for (std::size_t i = 0; i < 2 * NodeStorage::BLOCK_BYTES / 4096 + 3; ++i) {
        objects.push_back(storage.allocate(4000));
        std::memset(objects.back(), static_cast<int>(i), 4000);
    }
    EXPECT_EQ(std::set<void*>(objects.begin(), objects.end()).size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char*>(objects[i])[3999], static_cast<unsigned char>(i));
    for (void* object : objects)
        storage.deallocate(object, 4000);
}
