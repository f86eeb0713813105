#include <zentrova/network/websocket/ConnectionTable.h>

#include <algorithm>
#include <cassert>

namespace zentrova::websocket {

void ConnectionTable::admitUnchecked(uint32_t id, const std::string& address, Clock::time_point now,
                                     bool wholeHead) {
    forget(id);
    Entry entry;
    entry.address = address;
    entry.pool = Pool::Unchecked;
    entry.order = nextOrder_++;
    entry.since = now;
    entry.wholeHead = wholeHead;
    const auto [it, inserted] = entries_.emplace(id, std::move(entry));
    assert(inserted);
    count(it->second, id);
}

bool ConnectionTable::markHeadStarted(uint32_t id) {
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.pool != Pool::Unchecked)
        return false;
    found->second.headStarted = true;
    return true;
}

bool ConnectionTable::pushable(uint32_t id, const Entry& entry, Clock::time_point now,
                               const WholeHeadWaiting& waiting) const {
    if (entry.headStarted)
        return true;
    // Its age says how long ago it was taken, not how long the server has looked at it: a head
    // that came while the server was busy elsewhere is not a stalled one.
    if (entry.wholeHead || now - entry.since < limits_.uncheckedGrace)
        return false;
    return !waiting || !waiting(id);
}

bool ConnectionTable::uncheckedRoom(Clock::time_point now, const WholeHeadWaiting& waiting) const {
    if (count(Pool::Unchecked) < limits_.unchecked * limits_.uncheckedStretch)
        return true;
    return std::any_of(uncheckedByOrder_.begin(), uncheckedByOrder_.end(), [&](const auto& byOrder) {
        return pushable(byOrder.second, entries_.at(byOrder.second), now, waiting);
    });
}

bool ConnectionTable::uncheckedFullFor(const std::string& address) const {
    const PoolCount& unchecked = pools_[index(Pool::Unchecked)];
    if (unchecked.total < limits_.unchecked)
        return false;
    const auto own = unchecked.perAddress.find(address);
    if (own == unchecked.perAddress.end())
        return false;
    if (own->second >= limits_.uncheckedPerAddress)
        return true;
    return std::none_of(unchecked.perAddress.begin(), unchecked.perAddress.end(),
                        [&](const auto& holder) { return holder.second > own->second; });
}

std::vector<ConnectionTable::Removed> ConnectionTable::dropOldestUnchecked(const std::string* newcomer,
                                                                           std::size_t keep,
                                                                           Clock::time_point now,
                                                                           const WholeHeadWaiting& waiting) {
    // The oldest goes, not the newcomer: a peer that opens connections and stalls them pushes out
    // its own (or, once it holds more than any other address, its own for anyone's newcomer),
    // while a client that sends its head at once is checked before anyone may push it out.
    // While the pool has room nobody goes, so a burst of clients from one address all get in.
    std::vector<Removed> dropped;
    const PoolCount& unchecked = pools_[index(Pool::Unchecked)];
    while (unchecked.total > keep) {
        std::string from;
        const auto own = newcomer != nullptr ? unchecked.perAddress.find(*newcomer) : unchecked.perAddress.end();
        if (own != unchecked.perAddress.end() && own->second >= limits_.uncheckedPerAddress) {
            from = *newcomer;
        } else {
            std::size_t most = 0;
            for (const auto& [holder, held] : unchecked.perAddress)
                if (held > most) {
                    most = held;
                    from = holder;
                }
        }
        // The oldest of `from` that may go, else the oldest of anyone that may.
        std::optional<uint32_t> victim;
        for (const auto& [order, id] : uncheckedByOrder_) {
            const Entry& entry = entries_.at(id);
            const bool ofFrom = entry.address == from;
            // Once one of anyone is found, only one of `from` changes the choice: no need to look
            // at the sockets of the others.
            if ((victim && !ofFrom) || !pushable(id, entry, now, waiting))
                continue;
            victim = id;
            if (ofFrom)
                break;
        }
        if (!victim)
            break; // every one may still be sending its head: the pool stretches
        dropped.push_back({*victim, entries_.at(*victim).address, {}});
        forget(*victim);
    }
    return dropped;
}

ConnectionTable::Verdict ConnectionTable::check(uint32_t id) {
    return take(id, Pool::Checked, limits_.checked, limits_.checkedPerAddress);
}

ConnectionTable::Verdict ConnectionTable::reserve(uint32_t id) {
    return take(id, Pool::Reserve, limits_.reserve, limits_.reservePerAddress);
}

ConnectionTable::Verdict ConnectionTable::take(uint32_t id, Pool to, std::size_t limit, std::size_t perAddress) {
    const auto found = entries_.find(id);
    assert(found != entries_.end() && found->second.pool == Pool::Unchecked);
    if (found == entries_.end() || found->second.pool != Pool::Unchecked)
        return Verdict::PoolFull;
    if (count(to) >= limit)
        return Verdict::PoolFull;
    // One peer must not take every slot from the others.
    if (count(to, found->second.address) >= perAddress)
        return Verdict::AddressFull;
    move(id, found->second, to);
    return Verdict::Taken;
}

std::optional<ConnectionTable::Removed>
ConnectionTable::evictIdle(const std::string* from, const std::string& newcomer, Clock::duration idleFor,
                           Clock::time_point now, const IdleSince& idleSince) {
    const PoolCount& checked = pools_[index(Pool::Checked)];
    // Every slot taken: a share is the slots over the addresses holding them, the newcomer's
    // counted. Only an address above its share gives one up, so busy peers on many addresses never
    // close the one session of a quiet client on another; the newcomer's own too when it would be
    // above its share with the newcomer (one address holding every slot). A newcomer whose address
    // would not is owed a slot: a session of another that is quiet now (not only one idle that
    // long) may go then, and none of its own.
    // No address holds less than one session: one that holds one holds no more than its share,
    // however many addresses share the slots (a quiet listener beside a session on each of a
    // thousand others).
    const std::size_t addresses = checked.perAddress.size() + (checked.perAddress.contains(newcomer) ? 0 : 1);
    const auto overShare = [&](std::size_t holds) { return holds > 1 && holds * addresses > checked.total; };
    const bool owed = from == nullptr && !overShare(count(Pool::Checked, newcomer) + 1);
    std::optional<uint32_t> victim;
    Clock::time_point victimQuiet{};
    std::size_t victimHolds = 0;
    for (const auto& [id, entry] : entries_) {
        if (entry.pool != Pool::Checked)
            continue;
        const std::size_t holds = checked.perAddress.at(entry.address);
        const bool may =
            from != nullptr ? entry.address == *from : (entry.address == newcomer ? !owed : overShare(holds));
        if (!may)
            continue;
        const std::optional<Clock::time_point> quiet = idleSince(id);
        if (!quiet || *quiet > now - (owed ? Clock::duration::zero() : idleFor))
            continue;
        if (!victim || holds > victimHolds || (holds == victimHolds && *quiet < victimQuiet)) {
            victim = id;
            victimQuiet = *quiet;
            victimHolds = holds;
        }
    }
    if (!victim)
        return std::nullopt;
    Entry& entry = entries_.at(*victim);
    Removed evicted{*victim, entry.address, victimQuiet, victimQuiet <= now - idleFor};
    move(*victim, entry, Pool::Answered);
    return evicted;
}

void ConnectionTable::release(uint32_t id) {
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.pool == Pool::Answered)
        return;
    move(id, found->second, Pool::Answered);
}

std::optional<uint32_t> ConnectionTable::oldestAnswered() const {
    if (answeredByOrder_.empty())
        return std::nullopt;
    return answeredByOrder_.begin()->second;
}

void ConnectionTable::forget(uint32_t id) {
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    uncount(found->second);
    entries_.erase(found);
}

void ConnectionTable::clear() {
    entries_.clear();
    pools_ = {};
    uncheckedByOrder_.clear();
    answeredByOrder_.clear();
}

std::size_t ConnectionTable::count(Pool pool, const std::string& address) const {
    const auto& perAddress = pools_[index(pool)].perAddress;
    const auto found = perAddress.find(address);
    return found == perAddress.end() ? 0 : found->second;
}

std::optional<ConnectionTable::Pool> ConnectionTable::poolOf(uint32_t id) const {
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return std::nullopt;
    return found->second.pool;
}

const std::string* ConnectionTable::addressOf(uint32_t id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second.address;
}

void ConnectionTable::move(uint32_t id, Entry& entry, Pool to) {
    uncount(entry);
    entry.pool = to;
    if (to == Pool::Answered)
        entry.order = nextOrder_++;
    count(entry, id);
}

void ConnectionTable::count(const Entry& entry, uint32_t id) {
    PoolCount& pool = pools_[index(entry.pool)];
    ++pool.total;
    ++pool.perAddress[entry.address];
    if (entry.pool == Pool::Unchecked)
        uncheckedByOrder_.emplace(entry.order, id);
    else if (entry.pool == Pool::Answered)
        answeredByOrder_.emplace(entry.order, id);
}

void ConnectionTable::uncount(const Entry& entry) {
    PoolCount& pool = pools_[index(entry.pool)];
    const auto held = pool.perAddress.find(entry.address);
    assert(pool.total > 0 && held != pool.perAddress.end() && held->second > 0);
    --pool.total;
    if (--held->second == 0)
        pool.perAddress.erase(held);
    if (entry.pool == Pool::Unchecked) {
        [[maybe_unused]] const std::size_t erased = uncheckedByOrder_.erase(entry.order);
        assert(erased == 1);
    } else if (entry.pool == Pool::Answered) {
        [[maybe_unused]] const std::size_t erased = answeredByOrder_.erase(entry.order);
        assert(erased == 1);
    }
}

void ConnectionTable::checkInvariants() const {
#ifndef NDEBUG
    std::array<PoolCount, 4> counted;
    for (const auto& [id, entry] : entries_) {
        PoolCount& pool = counted[index(entry.pool)];
        ++pool.total;
        ++pool.perAddress[entry.address];
        if (entry.pool == Pool::Unchecked) {
            const auto byOrder = uncheckedByOrder_.find(entry.order);
            assert(byOrder != uncheckedByOrder_.end() && byOrder->second == id);
        } else if (entry.pool == Pool::Answered) {
            const auto byOrder = answeredByOrder_.find(entry.order);
            assert(byOrder != answeredByOrder_.end() && byOrder->second == id);
        }
    }
    assert(uncheckedByOrder_.size() == counted[index(Pool::Unchecked)].total);
    assert(answeredByOrder_.size() == counted[index(Pool::Answered)].total);
    for (std::size_t i = 0; i < pools_.size(); ++i) {
        assert(pools_[i].total == counted[i].total);
        assert(pools_[i].perAddress == counted[i].perAddress);
    }
    // Every move into a bounded pool checks its bound first.
    assert(count(Pool::Checked) <= limits_.checked);
    assert(count(Pool::Reserve) <= limits_.reserve);
    for (const auto& [address, held] : pools_[index(Pool::Checked)].perAddress)
        assert(held <= limits_.checkedPerAddress);
    for (const auto& [address, held] : pools_[index(Pool::Reserve)].perAddress)
        assert(held <= limits_.reservePerAddress);
#endif
}

} // namespace zentrova::websocket
