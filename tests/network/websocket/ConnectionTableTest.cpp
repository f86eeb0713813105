// The WebSocket server's connection table without sockets: every connection counts in exactly one
// pool, the bounded pools refuse past their limits and their per-address shares, unchecked
// connections are pushed out oldest first (never while their head may still be on its way), and
// only an idle session gives its checked slot to a newcomer.
#include <zentrova/network/websocket/ConnectionTable.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace zentrova::websocket {
namespace {

using Pool = ConnectionTable::Pool;
using Verdict = ConnectionTable::Verdict;
using Clock = ConnectionTable::Clock;
using namespace std::chrono_literals;

ConnectionTable::Limits smallLimits() {
    ConnectionTable::Limits limits;
    limits.checked = 4;
    limits.checkedPerAddress = 2;
    limits.unchecked = 4;
    limits.uncheckedPerAddress = 2;
    limits.reserve = 3;
    limits.reservePerAddress = 2;
    limits.uncheckedGrace = 250ms;
    limits.uncheckedStretch = 2;
    return limits;
}

class ConnectionTableTest : public ::testing::Test {
protected:
    void SetUp() override { table.setLimits(smallLimits()); }
    void TearDown() override { table.checkInvariants(); }

    void admit(uint32_t id, const std::string& address) { table.admitUnchecked(id, address, start); }

    ConnectionTable table;
    const Clock::time_point start = Clock::now();
};

TEST_F(ConnectionTableTest, EachConnectionCountsInOnePoolFromAcceptToRemoval) {
    admit(1, "a");
    EXPECT_EQ(table.poolOf(1), Pool::Unchecked);
    EXPECT_EQ(table.count(Pool::Unchecked, "a"), 1u);
    EXPECT_EQ(table.check(1), Verdict::Taken);
    EXPECT_EQ(table.poolOf(1), Pool::Checked);
    EXPECT_EQ(table.count(Pool::Unchecked), 0u);
    EXPECT_EQ(table.count(Pool::Checked, "a"), 1u);
    table.checkInvariants();

    // Its answer is out: no slot held, still a connection until its socket closes.
    table.release(1);
    EXPECT_EQ(table.poolOf(1), Pool::Answered);
    EXPECT_EQ(table.count(Pool::Checked), 0u);
    EXPECT_EQ(table.size(), 1u);
    table.release(1); // once given back, given back
    EXPECT_EQ(table.count(Pool::Answered), 1u);
    table.checkInvariants();

    table.forget(1);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.poolOf(1), std::nullopt);
    EXPECT_EQ(table.addressOf(1), nullptr);
    table.forget(1); // twice: nothing
    EXPECT_EQ(table.count(Pool::Answered), 0u);
}

TEST_F(ConnectionTableTest, AnIdReusedAfterWrappingAroundReplacesItsOldEntry) {
    admit(7, "a");
    ASSERT_EQ(table.check(7), Verdict::Taken);
    admit(7, "b");
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.count(Pool::Checked), 0u);
    EXPECT_EQ(table.count(Pool::Unchecked, "b"), 1u);
    EXPECT_EQ(*table.addressOf(7), "b");
}

TEST_F(ConnectionTableTest, CheckedAndReserveSlotsAreBoundedInTotalAndPerAddress) {
    struct Case {
        Verdict (ConnectionTable::*take)(uint32_t);
        Pool pool;
        std::vector<std::pair<std::string, Verdict>> arrivals;
    };
    const std::vector<Case> cases{
        {&ConnectionTable::check, Pool::Checked,
         {{"a", Verdict::Taken}, {"a", Verdict::Taken}, {"a", Verdict::AddressFull}, {"b", Verdict::Taken},
          {"c", Verdict::Taken}, {"d", Verdict::PoolFull}}},
        {&ConnectionTable::reserve, Pool::Reserve,
         {{"a", Verdict::Taken}, {"a", Verdict::Taken}, {"a", Verdict::AddressFull}, {"b", Verdict::Taken},
          {"c", Verdict::PoolFull}}},
    };
    for (const Case& c : cases) {
        table.clear();
        uint32_t id = 0;
        for (const auto& [address, expected] : c.arrivals) {
            admit(++id, address);
            EXPECT_EQ((table.*c.take)(id), expected) << "arrival " << id << " from " << address;
            // Refused: still unchecked, to be answered from there.
            EXPECT_EQ(table.poolOf(id), expected == Verdict::Taken ? c.pool : Pool::Unchecked);
            table.checkInvariants();
        }
        // A slot given back is taken again.
        table.release(1);
        admit(++id, "d");
        EXPECT_EQ((table.*c.take)(id), Verdict::Taken);
    }
}

TEST_F(ConnectionTableTest, TheReserveAndTheCheckedPoolNeverTakeFromEachOther) {
    for (uint32_t id = 1; id <= 4; ++id) {
        admit(id, id <= 2 ? "a" : "b");
        ASSERT_EQ(table.check(id), Verdict::Taken);
    }
    // Every checked slot is taken: requests that need none are still answered.
    admit(10, "a");
    EXPECT_EQ(table.reserve(10), Verdict::Taken);
    // A full reserve leaves a freed checked slot to whoever needs one.
    admit(11, "c");
    admit(12, "c");
    EXPECT_EQ(table.reserve(11), Verdict::Taken);
    EXPECT_EQ(table.reserve(12), Verdict::Taken);
    table.release(3);
    admit(13, "c");
    EXPECT_EQ(table.check(13), Verdict::Taken);
    EXPECT_EQ(table.count(Pool::Checked), 4u);
    EXPECT_EQ(table.count(Pool::Reserve), 3u);
}

TEST_F(ConnectionTableTest, UncheckedConnectionsArePushedOutOldestFirstOnceTheyMayGo) {
    admit(1, "a");
    admit(2, "b");
    admit(3, "a");
    admit(4, "c");
    // All within their grace, nothing sent: their heads may be on their way.
    EXPECT_TRUE(table.dropOldestUnchecked(nullptr, 3, start + 100ms).empty());
    // One that sent part of a head may go at once; it is the only one that may.
    EXPECT_TRUE(table.markHeadStarted(3));
    auto dropped = table.dropOldestUnchecked(nullptr, 3, start + 100ms);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].id, 3u);
    EXPECT_EQ(dropped[0].address, "a");
    EXPECT_EQ(table.poolOf(3), std::nullopt);
    // Past the grace, the oldest of the address holding the most goes first.
    admit(5, "c");
    dropped = table.dropOldestUnchecked(nullptr, 3, start + 300ms);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].id, 4u); // "c" held two: its oldest, though 1 and 2 are older
    EXPECT_EQ(table.count(Pool::Unchecked), 3u);
    EXPECT_FALSE(table.markHeadStarted(42));
}

TEST_F(ConnectionTableTest, ANewcomerWhoseAddressHoldsItsSharePushesOutItsOwn) {
    admit(1, "b");
    admit(2, "b");
    admit(3, "b");
    admit(4, "a");
    admit(5, "a");
    const std::string newcomer = "a";
    const auto dropped = table.dropOldestUnchecked(&newcomer, 4, start + 300ms);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].id, 4u); // "a" holds its share (2): its own oldest, not "b"'s
}

TEST_F(ConnectionTableTest, TheUncheckedPoolStretchesOnlyWhileEveryoneInItIsYoung) {
    for (uint32_t id = 1; id <= 8; ++id) // 4 × stretch 2
        admit(id, "a" + std::to_string(id));
    EXPECT_FALSE(table.uncheckedRoom(start + 100ms));
    EXPECT_TRUE(table.uncheckedRoom(start + 300ms));
    table.markHeadStarted(5);
    EXPECT_TRUE(table.uncheckedRoom(start + 100ms));
    table.forget(1);
    EXPECT_TRUE(table.uncheckedRoom(start));
}

TEST_F(ConnectionTableTest, ASilentConnectionWhoseWholeHeadWaitsIsNeitherPushedOutNorRoom) {
    // 1 had its whole head there when taken; 2 and 3 look silent, and 2's head has come since.
    table.admitUnchecked(1, "a", start, true);
    admit(2, "a");
    admit(3, "b");
    const auto waiting = [](uint32_t id) { return id == 2; };
    auto dropped = table.dropOldestUnchecked(nullptr, 1, start + 300ms, waiting);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].id, 3u); // "a" holds the most, but neither of its two may go
    // Nothing left that may go: the pool stretches rather than take either.
    EXPECT_TRUE(table.dropOldestUnchecked(nullptr, 0, start + 300ms, waiting).empty());
    for (uint32_t id = 4; id <= 8; ++id)
        table.admitUnchecked(id, "c" + std::to_string(id), start, true);
    EXPECT_EQ(table.count(Pool::Unchecked), 7u);
    // The pool is stretched to its end (4 × 2).
    admit(9, "d");
    EXPECT_TRUE(table.uncheckedRoom(start + 300ms, waiting)); // 9 may go
    const auto allWaiting = [](uint32_t) { return true; };
    EXPECT_FALSE(table.uncheckedRoom(start + 300ms, allWaiting));
}

TEST_F(ConnectionTableTest, TheUncheckedPoolIsFullForAnAddressHoldingItsShareOrTheMost) {
    admit(1, "a");
    admit(2, "b");
    admit(3, "b");
    EXPECT_FALSE(table.uncheckedFullFor("b")); // the pool has room
    admit(4, "c");
    EXPECT_TRUE(table.uncheckedFullFor("b"));  // its share
    EXPECT_FALSE(table.uncheckedFullFor("a")); // less than "b"
    EXPECT_FALSE(table.uncheckedFullFor("d")); // holds none
    table.forget(3);
    admit(5, "d");
    EXPECT_TRUE(table.uncheckedFullFor("a")); // as much as any other
}

TEST_F(ConnectionTableTest, OnlyASessionIdleLongEnoughGivesItsSlotAndTheAddressHoldingTheMostFirst) {
    std::map<uint32_t, std::optional<Clock::time_point>> idleSince;
    const auto idle = [&](uint32_t id) { return idleSince[id]; };
    const auto open = [&](uint32_t id, const std::string& address, std::optional<Clock::time_point> quiet) {
        admit(id, address);
        ASSERT_EQ(table.check(id), Verdict::Taken);
        idleSince[id] = quiet;
    };
    const Clock::time_point now = start + 60s;
    open(1, "a", now - 5s);
    open(2, "a", std::nullopt); // busy: never idle
    open(3, "b", now - 30s);
    open(4, "b", now - 20s);

    // Nobody of "a" has been idle for 10 s.
    const std::string a = "a";
    EXPECT_EQ(table.evictIdle(&a, a, 10s, now, idle), std::nullopt);
    // Past 2 s: the only idle one of "a".
    auto evicted = table.evictIdle(&a, a, 2s, now, idle);
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->id, 1u);
    EXPECT_EQ(evicted->idleSince, now - 5s);
    EXPECT_EQ(table.poolOf(1), Pool::Answered);
    EXPECT_EQ(table.count(Pool::Checked, "a"), 1u);
    // Every slot taken, for a newcomer from "d": "b" holds two, more than its share of three slots
    // over three addresses; its session idle longest goes.
    evicted = table.evictIdle(nullptr, "d", 10s, now, idle);
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->id, 3u);
    // Its slot is the newcomer's.
    admit(5, "d");
    EXPECT_EQ(table.check(5), Verdict::Taken);
    EXPECT_EQ(table.count(Pool::Checked), 3u);
    // Answered ones linger in the order they were answered.
    EXPECT_EQ(table.oldestAnswered(), 1u);
    table.forget(1);
    EXPECT_EQ(table.oldestAnswered(), 3u);
}

// With every slot taken, a session goes only from an address holding more than its share (the
// slots over the addresses holding them, the newcomer's counted): busy peers on many addresses,
// however many, never close a quiet client's one session on another; a newcomer whose address
// holds less than its share is owed a slot, from the address holding the most, of a session quiet
// now; one address holding every slot gives up its own idle ones as before. One session is never
// more than an address's share, however many addresses hold one.
TEST(ConnectionTableEviction, ASessionGoesOnlyFromAnAddressAboveItsShare) {
    struct Session {
        const char* address;
        std::optional<int> quietSeconds; // none: a request under way
    };
    struct Case {
        const char* name;
        std::vector<Session> sessions; // ids 1, 2, ... in this order
        const char* newcomer;
        bool addressFull; // the newcomer's address is full, not the pool
        uint32_t evicted; // 0: none
    };
    const Case cases[] = {
        {"a quiet listener on its own address outlasts busy crowds",
         {{"a", 1}, {"a", 2}, {"a", 3}, {"b", 1}, {"b", 2}, {"b", 3}, {"h", 600}},
         "a",
         false,
         0},
        {"its own newcomer is owed the slot of the crowd's session quiet longest",
         {{"a", 1}, {"a", 2}, {"a", 3}, {"b", 1}, {"b", 5}, {"b", 3}, {"h", 600}},
         "h",
         false,
         5},
        {"the crowd holding the most gives up its slot first",
         {{"a", 1}, {"a", 2}, {"b", 1}, {"b", 2}, {"b", 3}, {"h", 600}},
         "h",
         false,
         5},
        {"a session with a request under way never goes, nor the owed newcomer's own",
         {{"a", std::nullopt}, {"a", std::nullopt}, {"a", std::nullopt}, {"h", 600}},
         "h",
         false,
         0},
        {"one session on every address is no more than its share, however many addresses",
         {{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", std::nullopt}, {"h", 600}},
         "n",
         false,
         0},
        {"addresses holding exactly their share keep their idle sessions",
         {{"a", 600}, {"a", 600}, {"b", 600}, {"b", 600}, {"c", std::nullopt}, {"c", std::nullopt}},
         "c",
         false,
         0},
        {"one address holding every slot gives up its session idle longest",
         {{"a", 20}, {"a", 600}, {"a", 30}},
         "a",
         false,
         2},
        {"not owed, a newcomer waits for a session idle the whole idle time",
         {{"a", 5}, {"a", 5}, {"b", 5}, {"b", 5}, {"b", 20}},
         "a",
         false,
         5},
        {"a full address makes room among its own sessions, whatever its share",
         {{"a", 600}, {"b", 20}, {"b", 30}, {"b", 40}, {"b", 50}},
         "a",
         true,
         1},
    };
    const Clock::time_point now = Clock::time_point() + 1h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTable table;
        ConnectionTable::Limits limits;
        limits.checked = c.sessions.size();
        table.setLimits(limits);
        std::map<uint32_t, std::optional<Clock::time_point>> idleSince;
        uint32_t id = 0;
        for (const Session& session : c.sessions) {
            table.admitUnchecked(++id, session.address, now - 1h);
            ASSERT_EQ(table.check(id), Verdict::Taken);
            if (session.quietSeconds)
                idleSince[id] = now - std::chrono::seconds(*session.quietSeconds);
        }
        table.admitUnchecked(++id, c.newcomer, now);
        ASSERT_EQ(table.check(id), Verdict::PoolFull);
        const std::string newcomer = c.newcomer;
        const auto evicted = table.evictIdle(c.addressFull ? &newcomer : nullptr, newcomer, 10s, now,
                                             [&](uint32_t of) { return idleSince[of]; });
        EXPECT_EQ(evicted ? evicted->id : 0u, c.evicted);
        if (evicted)
            EXPECT_EQ(table.check(id), Verdict::Taken);
        table.checkInvariants();
    }
}

TEST_F(ConnectionTableTest, ReserveConnectionsAreNeverEvicted) {
    admit(1, "a");
    ASSERT_EQ(table.reserve(1), Verdict::Taken);
    const auto alwaysIdle = [&](uint32_t) -> std::optional<Clock::time_point> { return start - 1h; };
    EXPECT_EQ(table.evictIdle(nullptr, "b", 1s, start, alwaysIdle), std::nullopt);
}

// Any sequence of what the server does keeps every count in step with the entries.
TEST_F(ConnectionTableTest, RandomSequencesKeepEveryCountConsistent) {
    std::mt19937 random(57);
    const std::vector<std::string> addresses{"a", "b", "c"};
    Clock::time_point now = start;
    const auto idle = [&](uint32_t id) -> std::optional<Clock::time_point> {
        if (id % 3 == 0)
            return std::nullopt;
        return start;
    };
    for (int step = 0; step < 5000; ++step) {
        const auto id = static_cast<uint32_t>(random() % 24);
        const std::string& address = addresses[random() % addresses.size()];
        now += std::chrono::milliseconds(random() % 20);
        switch (random() % 8) {
        case 0:
        case 1:
            table.admitUnchecked(id, address, now);
            break;
        case 2:
            if (table.poolOf(id) == Pool::Unchecked)
                table.check(id);
            break;
        case 3:
            if (table.poolOf(id) == Pool::Unchecked)
                table.reserve(id);
            break;
        case 4:
            table.release(id);
            break;
        case 5:
            table.forget(id);
            break;
        case 6:
            table.markHeadStarted(id);
            table.dropOldestUnchecked(random() % 2 ? &address : nullptr, random() % 5, now);
            break;
        default:
            table.evictIdle(random() % 2 ? &address : nullptr, address, 1ms, now, idle);
            break;
        }
        table.checkInvariants();
        ASSERT_LE(table.count(Pool::Checked), 4u);
        ASSERT_LE(table.count(Pool::Reserve), 3u);
        std::size_t total = 0;
        for (const Pool pool : {Pool::Unchecked, Pool::Checked, Pool::Reserve, Pool::Answered})
            total += table.count(pool);
        ASSERT_EQ(total, table.size());
    }
}

} // namespace
} // namespace zentrova::websocket
