/*
 * Checks an emitter that calls registered functions by event name, with "*" standing for every
 * name, and the counter type that hands out numbers from one. Most listeners append to a shared
 * log, so that the exact order of calls can be compared with an expected list. Registering returns
 * an id, and removal goes by that id alone. Listeners run inside the emitting call, which is why
 * several tests change the set of listeners or throw while an emission is under way.
 */
#include <zentrova/core/Counter.h>
#include <zentrova/core/EventEmitter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova {
namespace {

// Records "<listener tag>:<event name>" for every call.
struct CallLog {
    std::vector<std::string> calls;
    // The returned function keeps its own copy of the tag but only the address of the log, so the
    // log has to stay in place for as long as the function may be called.
    EventEmitter::Listener listener(const std::string& tag) {
        return [this, tag](const std::string& name, const ZVAny&) { calls.push_back(tag + ":" + name); };
    }
    // Drop calls go into the same list under a different text, which lets one comparison cover
    // both kinds and their order.
    EventEmitter::DroppedListener dropped(const std::string& tag) {
        return [this, tag](const std::string& name) { calls.push_back(tag + " dropped:" + name); };
    }
};

TEST(Counter, CountsFromOne) {
    Counter counter;
    EXPECT_EQ(counter.getNext(), 1u);
    EXPECT_EQ(counter.getNext(), 2u);
}

TEST(EventEmitter, NumbersListenersAcrossNamesFromOnePerEmitter) {
    EventEmitter a;
    EventEmitter b;
    CallLog log;
    // One sequence of ids runs across all names of an emitter, "*" included, while a second
    // emitter starts again at 1.
    EXPECT_EQ(a.addEventListener("x", log.listener("1")), 1u);
    EXPECT_EQ(a.addEventListener("y", log.listener("2")), 2u);
    EXPECT_EQ(a.addEventListener("*", log.listener("3")), 3u);
    EXPECT_EQ(b.addEventListener("x", log.listener("4")), 1u);
}

TEST(EventEmitter, RemovesEachIdOnce) {
    EventEmitter emitter;
    CallLog log;
    const uint32_t id = emitter.addEventListener("tick", log.listener("a"));
    // Numbering starts at one, so 0 is never a listener's id, and 99 has not been given out yet.
    // An unknown id yields false, not an exception.
    EXPECT_FALSE(emitter.removeEventListener(0));
    EXPECT_FALSE(emitter.removeEventListener(99));
    EXPECT_TRUE(emitter.removeEventListener(id));
    EXPECT_FALSE(emitter.removeEventListener(id));
    emitter.emitEvent("tick", ZVAny());
    EXPECT_TRUE(log.calls.empty());
    // The emptied entry does not disturb later registrations.
    emitter.addEventListener("tick", log.listener("b"));
    emitter.emitEvent("tick", ZVAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"b:tick"}));
}

TEST(EventEmitter, CallsNamedListenersInIdOrderThenWildcards) {
    EventEmitter emitter;
    CallLog log;
    // This wildcard has the lowest id and is still called after both named listeners: ids decide
    // the order only within each of the two groups.
    emitter.addEventListener("*", log.listener("1"));
    emitter.addEventListener("tick", log.listener("2"));
    emitter.addEventListener("other", log.listener("3"));
    emitter.addEventListener("tick", log.listener("4"));
    emitter.addEventListener("*", log.listener("5"));
    emitter.emitEvent("tick", ZVAny(1));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2:tick", "4:tick", "1:tick", "5:tick"}));
    log.calls.clear();
    emitter.emitEvent("nobody", ZVAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:nobody", "5:nobody"}));
}

// A dropped event goes to the drop listeners of those an emission would call, in the same order;
// a listener without one, a listener of another name and a removed one hear nothing of it.
TEST(EventEmitter, ADroppedEventIsToldToTheListenersAnEmissionWouldCallInTheirOrder) {
    EventEmitter emitter;
    CallLog log;
    emitter.addEventListener("*", log.listener("1"), log.dropped("1"));
    emitter.addEventListener("tick", log.listener("2"), log.dropped("2"));
    // The drop listener is optional. This registration has none, so it is passed over when the
    // event is dropped.
    emitter.addEventListener("tick", log.listener("3"));
    emitter.addEventListener("other", log.listener("4"), log.dropped("4"));
    const uint32_t removed = emitter.addEventListener("tick", log.listener("5"), log.dropped("5"));
    emitter.addEventListener("tick", log.listener("6"), log.dropped("6"));
    ASSERT_TRUE(emitter.removeEventListener(removed));
    // A drop passes on the name only, without event data.
    emitter.dropEvent("tick");
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2 dropped:tick", "6 dropped:tick", "1 dropped:tick"}));
    log.calls.clear();
    // Dropping leaves the registrations alone: a later emission still reaches listener 3, which
    // heard nothing of the drop.
    emitter.emitEvent("tick", ZVAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2:tick", "3:tick", "6:tick", "1:tick"}));
}

TEST(EventEmitter, EmittingWithoutListenersDoesNothing) {
    EventEmitter emitter;
    EXPECT_NO_THROW(emitter.emitEvent("tick", ZVAny()));
}

TEST(EventEmitter, PassesTheDataToEveryListener) {
    EventEmitter emitter;
    std::vector<int> seen;
    auto read = [&](const std::string&, const ZVAny& data) {
        // The data arrives as a general value, so the listener converts it to a map before reading
        // "level" as an int.
        seen.push_back(ZVAny::convert<ZVAnyMap>(data).get<int>("level"));
    };
    emitter.addEventListener("meter", read);
    emitter.addEventListener("*", read);
    emitter.emitEvent("meter", ZVAny(ZVAnyMap{{"level", -12}}));
    EXPECT_EQ(seen, (std::vector<int>{-12, -12}));
}

TEST(EventEmitter, ReachesListenersAddedDuringTheEmission) {
    EventEmitter emitter;
    CallLog log;
    emitter.addEventListener("tick", [&](const std::string&, const ZVAny&) {
        log.calls.push_back("first");
        // The size is 1 only during the first call, so a repeated emission would not register the
        // two listeners again.
        if (log.calls.size() == 1) {
            // The new listener gets a higher id than the running one, so a walk in id order still
            // comes to it. Wildcards follow the named listeners, so the one added next is reached
            // as well.
            emitter.addEventListener("tick", log.listener("late"));
            emitter.addEventListener("*", log.listener("lateWildcard"));
        }
    });
    emitter.emitEvent("tick", ZVAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first", "late:tick", "lateWildcard:tick"}));
}

TEST(EventEmitter, ListenerMayRemoveItselfAndOthers) {
    EventEmitter emitter;
    CallLog log;
    // The ids are known only after registration, so the listener captures these variables by
    // reference and reads them when it is called.
    uint32_t self = 0;
    uint32_t later = 0;
    // The captured text must survive the removal of the function holding it.
    const std::string tag(64, 'x');
    self = emitter.addEventListener("tick", [&, tag](const std::string& name, const ZVAny&) {
        EXPECT_TRUE(emitter.removeEventListener(self));
        // The later listener is removed before its turn and must not be called, not even by the
        // emission already running.
        EXPECT_TRUE(emitter.removeEventListener(later));
        // The tag lives inside the function that has just been removed, so the emitter must keep
        // that function alive until it returns.
        log.calls.push_back(tag.substr(0, 1) + ":" + name);
    });
    later = emitter.addEventListener("tick", log.listener("later"));
    emitter.addEventListener("*", log.listener("all"));
    emitter.emitEvent("tick", ZVAny());
    emitter.emitEvent("tick", ZVAny());
    // The first emission gives "x" and "all", and the second only "all", since both named
    // listeners are gone.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"x:tick", "all:tick", "all:tick"}));
}

TEST(EventEmitter, ListenerExceptionEndsTheEmission) {
    EventEmitter emitter;
    CallLog log;
    emitter.addEventListener("tick", [](const std::string&, const ZVAny&) { throw std::runtime_error("boom"); });
    emitter.addEventListener("*", log.listener("after"));
    // The exception passes through to the caller, and the wildcard that would have come next is
    // not called.
    EXPECT_THROW(emitter.emitEvent("tick", ZVAny()), std::runtime_error);
    EXPECT_TRUE(log.calls.empty());

    EventEmitter withEmpty;
    // An empty function is accepted at registration. It throws only when it is called, and then
    // ends the emission like any other exception.
    withEmpty.addEventListener("tick", EventEmitter::Listener());
    withEmpty.addEventListener("tick", log.listener("after"));
    EXPECT_THROW(withEmpty.emitEvent("tick", ZVAny()), std::bad_function_call);
    EXPECT_TRUE(log.calls.empty());
    // The emitter is still usable.
    emitter.emitEvent("other", ZVAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"after:other"}));
}

TEST(EventEmitter, DestructionDropsListenersWithoutCallingThem) {
    CallLog log;
    // The use count shows when the emitter lets go of a listener. The captured copy raises it to
    // 2, and it must be back at 1 once the emitter is destroyed.
    auto owned = std::make_shared<int>(1);
    {
        EventEmitter emitter;
        emitter.addEventListener("tick", [&, owned](const std::string& n, const ZVAny& d) {
            log.listener("x")(n, d);
        });
        // Exactly 2 also means that the emitter holds a single copy of the function after
        // registration.
        EXPECT_EQ(owned.use_count(), 2);
    }
    EXPECT_EQ(owned.use_count(), 1);
    EXPECT_TRUE(log.calls.empty());
}

} // namespace
} // namespace zentrova
