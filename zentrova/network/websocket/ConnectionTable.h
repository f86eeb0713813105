#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova::websocket {

// Which pool each connection of a WebSocketServer counts in, and how many of each pool every peer
// address holds: the bookkeeping behind the server's connection limits, apart from sockets.
//
// Every connection is in exactly one pool, and counts in no other:
// - Unchecked: accepted, its head not checked yet (TLS handshake, head on its way). A pool of its
//   own, so that stalled heads never take a checked connection's slot; when it is full, the
//   oldest that may go makes room (dropOldestUnchecked).
// - Checked: its head passed every check and it needs a slot for as long as it lasts: a WebSocket
//   session, or an HTTP exchange of a route that decides who may use it.
// - Reserve: answered at once and needing no session: requests that need no credentials (a health
//   check, a preflight) and refused requests. A small pool, bounded per address and in total, so
//   that nobody who may not use the server takes a slot from someone who may.
// - Answered: its last answer is out (or it was closed to make room); it holds no slot while its
//   peer reads what is left, and is the first to go when connections take every descriptor.
//
// Threads: none of its own; the server calls it under its session table's lock.
class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    enum class Pool : std::size_t { Unchecked, Checked, Reserve, Answered };

    struct Limits {
        std::size_t checked = 1024;
        std::size_t checkedPerAddress = 256;
        std::size_t unchecked = 64;
        std::size_t uncheckedPerAddress = 16;
        std::size_t reserve = 16;
        std::size_t reservePerAddress = 4;
        // An unchecked connection that has sent nothing yet is kept at least this long: its head
        // may be on its way. One whose first bytes were read (and were not a whole head) may go.
        // So may one silent for longer, unless its whole head is there, waiting to be read.
        std::chrono::milliseconds uncheckedGrace{250};
        // While every unchecked connection is that young, the pool takes up to this many times
        // its size rather than leave newcomers in the listen backlog behind a flood.
        std::size_t uncheckedStretch = 4;
    };

    // What a move into a bounded pool found.
    enum class Verdict { Taken, PoolFull, AddressFull };

    // Since when an open session has been idle; no value for one that is busy or no open session.
    using IdleSince = std::function<std::optional<Clock::time_point>(uint32_t)>;
    // Whether a connection that looks silent has its whole head waiting, unread: a server kept
    // busy elsewhere has not looked yet, which is no fault of the peer's.
    using WholeHeadWaiting = std::function<bool(uint32_t)>;

    struct Removed {
        uint32_t id = 0;
        std::string address;
        Clock::time_point idleSince{}; // evictions only
        bool idle = false;             // evictions only: quiet for the whole idle time, not only owed room
    };

    void setLimits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // A new connection, unchecked. An entry of the same id (ids wrap around) is forgotten first.
    // `wholeHead`: its whole head was there when it was taken, so its first read checks it.
    void admitUnchecked(uint32_t id, const std::string& address, Clock::time_point now,
                        bool wholeHead = false);
    // The connection's first bytes were read and were not a whole head: it may be pushed out from
    // now on. False when it is no longer unchecked.
    bool markHeadStarted(uint32_t id);
    // A new connection finds room in the unchecked pool (stretched while all in it are young), or
    // one in it that may be pushed out.
    bool uncheckedRoom(Clock::time_point now, const WholeHeadWaiting& waiting = {}) const;
    // The unchecked pool is full and `address` holds its share of it, or as much as any other.
    bool uncheckedFullFor(const std::string& address) const;
    // Forgets unchecked connections, oldest first, until at most `keep` remain or none may go:
    // of `newcomer`'s address when it holds its share, otherwise of the address holding the most,
    // otherwise of anyone. Those forgotten are returned, to be closed.
    std::vector<Removed> dropOldestUnchecked(const std::string* newcomer, std::size_t keep,
                                             Clock::time_point now, const WholeHeadWaiting& waiting = {});

    // Moves an unchecked connection into the checked pool, or says which bound stops it.
    Verdict check(uint32_t id);
    // Moves an unchecked connection into the reserve, or says which bound stops it.
    Verdict reserve(uint32_t id);
    // Frees a checked slot for a session from `newcomer`: the open session idle longest, if it has
    // been idle for `idleFor` or longer, of `from` (its address being full), or (null: every slot
    // taken) of the address holding the most among those above their share (the slots over the
    // addresses holding them, the newcomer's counted, and never less than one; the newcomer's own
    // when it would be above its share with the newcomer). An address holding its share or less
    // never gives one up to another's: when none holds more, the newcomer is refused. When the newcomer's address would hold no more than its share, a session of an
    // address above its share that is quiet now (not only idle that long) goes. The session is
    // answered from then on (it is closed by the caller) and returned; none when none may go.
    std::optional<Removed> evictIdle(const std::string* from, const std::string& newcomer,
                                     Clock::duration idleFor, Clock::time_point now,
                                     const IdleSince& idleSince);
    // Its last answer is out: whatever slot it held is given back.
    void release(uint32_t id);
    // The answered connection that has lingered longest, if any.
    std::optional<uint32_t> oldestAnswered() const;
    void forget(uint32_t id);
    void clear();

    std::size_t size() const { return entries_.size(); }
    std::size_t count(Pool pool) const { return pools_[index(pool)].total; }
    std::size_t count(Pool pool, const std::string& address) const;
    std::optional<Pool> poolOf(uint32_t id) const;
    // Null for a connection it does not hold.
    const std::string* addressOf(uint32_t id) const;

    // Asserts that every count agrees with the entries (debug builds; a no-op with NDEBUG).
    void checkInvariants() const;

private:
    struct Entry {
        std::string address;
        Pool pool = Pool::Unchecked;
        uint64_t order = 0; // accept order, then the order of its answer
        Clock::time_point since{};
        bool headStarted = false;
        bool wholeHead = false;
    };
    struct PoolCount {
        std::size_t total = 0;
        std::unordered_map<std::string, std::size_t> perAddress;
    };

    static std::size_t index(Pool pool) { return static_cast<std::size_t>(pool); }
    bool pushable(uint32_t id, const Entry& entry, Clock::time_point now,
                  const WholeHeadWaiting& waiting) const;
    // Takes the entry out of its pool's counts and order, and puts it into `to`'s.
    void move(uint32_t id, Entry& entry, Pool to);
    void count(const Entry& entry, uint32_t id);
    void uncount(const Entry& entry);
    Verdict take(uint32_t id, Pool to, std::size_t limit, std::size_t perAddress);

    Limits limits_;
    std::unordered_map<uint32_t, Entry> entries_;
    std::array<PoolCount, 4> pools_;
    std::map<uint64_t, uint32_t> uncheckedByOrder_;
    std::map<uint64_t, uint32_t> answeredByOrder_;
    uint64_t nextOrder_ = 0;
};

} // namespace zentrova::websocket
