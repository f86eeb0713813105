#include <zentrova/core/Timestamp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace zentrova::time {
namespace {

struct IsoCase {
    int64_t milliseconds;
    const char* text;
};

constexpr IsoCase kIsoCases[] = {
    {0, "1970-01-01T00:00:00Z"},
    {1999, "1970-01-01T00:00:01Z"},
    {-1, "1970-01-01T00:00:00Z"},      // the second count is cut toward zero
    {-1000, "1969-12-31T23:59:59Z"},
    {951782400000, "2000-02-29T00:00:00Z"},
    {1700000000123, "2023-11-14T22:13:20Z"},
    {253402300799999, "9999-12-31T23:59:59Z"},
};

TEST(Timestamp, FormatsMillisecondsAsUtcText) {
    for (const auto& c : kIsoCases)
        EXPECT_EQ(Timestamp::toISO8601(c.milliseconds), c.text) << c.milliseconds;
}

TEST(Timestamp, FormatsTheExtremesOfTheRangeWithoutFailing) {
    for (int64_t ms : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        const std::string text = Timestamp::toISO8601(ms);
        if (!text.empty()) {
            EXPECT_EQ(text.back(), 'Z') << ms;
        }
    }
}

TEST(Timestamp, NowIsWithinTheCurrentEra) {
    // 2020-01-01 and 2100-01-01: a clock reading outside them means the unit or epoch is wrong.
    EXPECT_GT(Timestamp::now(), 1577836800000);
    EXPECT_LT(Timestamp::now(), 4102444800000);
}

TEST(Timestamp, BufferFormRefusesABufferTooSmallAndLeavesItAlone) {
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Timestamp::nowISO8601(buffer, sizeof buffer), 0u);
    for (char c : buffer)
        EXPECT_EQ(c, '#');
    EXPECT_EQ(Timestamp::nowISO8601(nullptr, 64), 0u);
}

TEST(Timestamp, BufferFormMatchesTheTextFormWithinOneSecond) {
    // Retry when the second ticks over between the two readings.
    for (int attempt = 0; attempt < 5; ++attempt) {
        char buffer[21];
        std::memset(buffer, '#', sizeof buffer);
        const std::string before = Timestamp::nowISO8601();
        ASSERT_EQ(Timestamp::nowISO8601(buffer, sizeof buffer), 20u);
        const std::string after = Timestamp::nowISO8601();
        EXPECT_EQ(buffer[20], '\0');
        if (before == after) {
            EXPECT_EQ(std::string(buffer), before);
            return;
        }
    }
    FAIL() << "the clock kept moving across seconds";
}

TEST(Timestamp, SteadyReadingsNeverDecrease) {
    int64_t previous = Timestamp::steadyNow();
    for (int i = 0; i < 10000; ++i) {
        const int64_t next = Timestamp::steadyNow();
        ASSERT_GE(next, previous);
        previous = next;
    }
}

} // namespace
} // namespace zentrova::time
