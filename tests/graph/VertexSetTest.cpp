// The candidate sets of format negotiation: members answered lowest first across the words and
// levels of the set, whatever order they came and went in.
#include <zentrova/graph/VertexSet.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace zentrova;

TEST(VertexSet, AnswersItsLowestMemberAcrossWordsAndLevels) {
    struct Case {
        uint32_t capacity;
        std::vector<uint32_t> members;
    };
    // Capacities and members sit on powers of 64: 63 and 64 fall in different 64-bit words, 4096
    // is 64 * 64 and 262144 is 64 * 64 * 64. Going one past such a limit, as 65 and 4097 do,
    // catches a set that sizes its words or levels one short.
    for (const Case& c : {Case{1, {0}}, Case{64, {63, 0, 17}}, Case{65, {64, 63}}, Case{4096, {4095, 64, 4032}},
                          Case{4097, {4096, 4095}}, Case{300000, {299999, 262144, 4096, 5}}}) {
        VertexSet set;
        set.reserve(c.capacity);
        EXPECT_EQ(set.first(), VertexSet::NONE) << c.capacity;
        // An ordered std::set serves as the model; its first element is the answer expected after
        // each change.
        std::set<uint32_t> expected;
        for (uint32_t id : c.members) {
            set.insert(id);
            expected.insert(id);
            EXPECT_TRUE(set.contains(id));
            EXPECT_EQ(set.first(), *expected.begin()) << c.capacity << " after inserting " << id;
        }
        // Taken out lowest first, then the rest again, highest first.
        while (!expected.empty()) {
            set.erase(*expected.begin());
            EXPECT_FALSE(set.contains(*expected.begin()));
            expected.erase(expected.begin());
            EXPECT_EQ(set.first(), expected.empty() ? VertexSet::NONE : *expected.begin()) << c.capacity;
        }
        // Filled again so that clear meets a populated set, as the loop above has emptied it.
        for (uint32_t id : c.members)
            set.insert(id);
        set.clear();
        EXPECT_EQ(set.first(), VertexSet::NONE) << c.capacity;
    }
}

TEST(VertexSet, IgnoresIdsBeyondItsCapacityAndRepeatedChanges) {
    VertexSet set;
    set.reserve(100);
    // Valid ids are 0 to 99. 100 is the first one outside, yet would still fit the 64-bit word
    // holding 64 to 127, so the limit must be the capacity and not the storage.
    set.insert(100);
    set.insert(5000);
    EXPECT_EQ(set.first(), VertexSet::NONE);
    EXPECT_FALSE(set.contains(100));
    set.insert(7);
    set.insert(7);
    // 8 was never a member, and erasing it must not disturb its neighbour 7.
    set.erase(8);
    EXPECT_EQ(set.first(), 7u);
    set.erase(7);
    set.erase(7);
    EXPECT_EQ(set.first(), VertexSet::NONE);
}

TEST(VertexSet, AssignCopiesEveryLevelOfASetOfTheSameCapacity) {
    for (const uint32_t capacity : {64u, 65u, 4097u, 300000u}) {
        VertexSet source, copy;
        source.reserve(capacity);
        copy.reserve(capacity);
        // 0 would be the lowest member if assign merged the two sets, so the copy has to be
        // replaced outright.
        copy.insert(0);
        source.insert(capacity - 1);
        source.insert(capacity / 2);
        copy.assign(source);
        EXPECT_EQ(copy.first(), capacity / 2) << capacity;
        EXPECT_FALSE(copy.contains(0)) << capacity;
        // With the lower member gone, first has to find capacity - 1 through the copied levels;
        // for 4097 that is 4096, far from the erased 2048.
        copy.erase(capacity / 2);
        EXPECT_EQ(copy.first(), capacity - 1) << capacity;
        // The copy is a set of its own.
        EXPECT_EQ(source.first(), capacity / 2) << capacity;
    }
    VertexSet small, large;
    small.reserve(10);
    large.reserve(1000);
    large.insert(999);
    small.insert(3);
    // With differing capacities the target ends up empty: it keeps neither its own 3 nor the 999
    // that it has no room for.
    small.assign(large);
    EXPECT_EQ(small.first(), VertexSet::NONE);
}
