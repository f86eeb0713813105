/*
 * Checks that the pool hands out its lowest free port, takes back only members that are out, and
 * counts members (capacity) apart from free ones (available). The last test works on the
 * process-wide pool, so it returns what it took.
 */
#include <zentrova/network/PortPool.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using zentrova::PortPool;

namespace {

TEST(PortPool, HandsOutTheLowestFreePortAndTakesBackOnlyTakenMembers) {
    PortPool pool;
    pool.addRange(100, 102);
    EXPECT_EQ(pool.capacity(), 3u);
    EXPECT_EQ(pool.take(), 100);
    EXPECT_EQ(pool.take(), 101);
    EXPECT_TRUE(pool.give_back(100));
    EXPECT_EQ(pool.take(), 100) << "the lowest free port again";
    EXPECT_TRUE(pool.give_back(101));
    EXPECT_FALSE(pool.give_back(101)) << "already free";
    EXPECT_FALSE(pool.give_back(80)) << "not a member";
    EXPECT_EQ(pool.available(), 2u);
}

TEST(PortPool, AddsRangesUpToTheLastPortAndRefusesReversedOnes) {
    PortPool pool;
    try {
        pool.addRange(5, 4);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "min_port must be <= max_port");
    }
    EXPECT_EQ(pool.capacity(), 0u);
    pool.addRange(7, 7);
    EXPECT_EQ(pool.capacity(), 1u);
    pool.addRange(65530, 65535); // must end although the counter's type would wrap at 65535
    // One port from before plus the six from 65530 to 65535.
    EXPECT_EQ(pool.capacity(), 7u);
    EXPECT_FALSE(pool.addPort(65535));
    EXPECT_TRUE(pool.addPort(9));
}

TEST(PortPool, AddingARangeAgainKeepsTakenPortsTaken) {
    PortPool pool;
    pool.addRange(10, 12);
    EXPECT_EQ(pool.take(), 10);
    pool.addRange(10, 13);
    EXPECT_EQ(pool.capacity(), 4u);
    // Port 10 is still out, so three of the members 10 to 13 are free and the next take gives 11.
    EXPECT_EQ(pool.available(), 3u);
    EXPECT_EQ(pool.take(), 11);
}

TEST(PortPool, TheSharedPoolHolds101PortsFrom12346) {
    PortPool& shared = PortPool::shared();
    EXPECT_EQ(&shared, &PortPool::shared());
    EXPECT_EQ(shared.capacity(), 101u);
    EXPECT_FALSE(shared.addPort(12346));
    // Take everything that is free here, then put it all back.
    std::vector<uint16_t> taken;
    // Ports come out in ascending order, so the first one taken is the lowest and the last the
    // highest; the range 12346 to 12446 holds 101.
    while (auto port = shared.take())
        taken.push_back(*port);
    EXPECT_EQ(shared.available(), 0u);
    EXPECT_EQ(shared.capacity(), 101u);
    EXPECT_FALSE(shared.take().has_value());
    EXPECT_FALSE(shared.addPort(12346)) << "taken or free, it is a member";
    ASSERT_FALSE(taken.empty());
    EXPECT_GE(taken.front(), 12346);
    EXPECT_LE(taken.back(), 12446);
    for (uint16_t port : taken)
        EXPECT_TRUE(shared.give_back(port));
    EXPECT_EQ(shared.take(), taken.front());
    shared.give_back(taken.front());
}

} // namespace
