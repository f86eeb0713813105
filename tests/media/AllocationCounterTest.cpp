#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using zentrova::test::AllocationCounter;

TEST(AllocationCounter, CountsTheArmingThreadOnly) {
    AllocationCounter outer;
    {
        AllocationCounter inner;
        auto block = std::make_unique<std::vector<char>>(100000);
        std::thread([] { std::vector<char> elsewhere(1 << 20); (void)elsewhere; }).join();
        EXPECT_GE(inner.getAllocationCount(), 2u);
        EXPECT_GE(inner.getAllocatedBytes(), 100000u);
        EXPECT_LT(inner.getAllocatedBytes(), 1u << 20);   // the other thread's megabyte is not ours
        block.reset();
        EXPECT_GE(inner.getDeallocationCount(), 2u);
        EXPECT_GE(inner.getPeakBytes(), 100000u);
    }
    EXPECT_EQ(outer.getAllocationCount(), 0u);   // the inner counter counted alone
    { std::vector<int> v(10); }
    EXPECT_EQ(outer.getAllocationCount(), 1u);
    EXPECT_EQ(outer.getDeallocationCount(), 1u);
}

// An optimiser may leave out a new whose pointer is only deleted; one kept in a volatile is made.
template <typename T> T* kept(T* pointer) {
    T* volatile held = pointer;
    return held;
}

TEST(AllocationCounter, SeesEveryFormOfNew) {
    AllocationCounter counter;
    struct alignas(64) Wide { char bytes[64]; };
    delete kept(new Wide);
    delete[] kept(new int[3]);
    delete kept(new (std::nothrow) int(1));
    EXPECT_EQ(counter.getAllocationCount(), 3u);
    EXPECT_EQ(counter.getDeallocationCount(), 3u);
}
