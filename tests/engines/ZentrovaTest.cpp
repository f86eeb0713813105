/*
 * Drives the static Zentrova facade, which finds an object by URI or ID and forwards values,
 * actions and event listeners to it. Emitter is the target for most tests: its "emit" action turns
 * a facade call into an event, which then comes back through the listeners registered on the
 * facade. Lookup failures and exceptions must arrive as error results. Listener IDs and event
 * numbers come from counters that outlive a single call, so tests that expect exact numbers run
 * only in a fresh process.
 */
#include <zentrova/engines/Zentrova.h>

#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/CounterNode.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/FreshProcess.h>
#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace zentrova;
using zentrova::test::errorOf;

namespace {

// A filed object whose "emit" action emits the event named in its parameters, and whose key
// "explode" throws, like a typed lookup of a missing key.
class Emitter : public ZentrovaObject {
public:
    // The ID and parent are set before the object is filed, so it enters the store with its final
    // address. A null parent is allowed; such an object is reached by its bare ID.
    Emitter(const std::string& id, ZentrovaObject* parent) : ZentrovaObject("node") {
        setObjectID(id);
        setParentObject(parent);
        ZentrovaObjectStore::getInstance().addObject(this);
    }

    Result<ZVAny> getValue(const std::string& key) override {
        if (key == "explode")
            return makeSuccess(ZVAnyMap().at("missing"));
        return ZentrovaObject::getValue(key);
    }
    Result<void> setValue(const std::string& key, const ZVAny& value) override {
        if (key == "explode")
            throw std::invalid_argument("bad value");
        return ZentrovaObject::setValue(key, value);
    }
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& params) override {
        if (name == "emit") {
            // The typed lookup throws when "event" is absent, before anything is emitted. The
            // exception test relies on this by calling "emit" with empty parameters.
            const std::string event = params.get<std::string>("event");
            emitEvent(event, params.hasKey("data") ? params.getAny("data") : ZVAny());
            return makeSuccess(ZVAny());
        }
        return ZentrovaObject::callAction(name, params);
    }
};

void emit(const std::string& uri, const std::string& event, const ZVAny& data = ZVAny()) {
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(Zentrova::callAction(uri, "emit", {{"event", ZVAny(event)}, {"data", data}}).isSuccess());
}

} // namespace

TEST(Zentrova, ReachesTheSdkObjectBeforeStartUp) {
    // Another test here marks the SDK as initialised for the whole process, so the false flag can
    // be expected only in a fresh one.
    if (!test::inFreshProcess())
        return;
    const Result<ZVAny> initialized = Zentrova::getValue("zentrova", "isInitialized");
    ASSERT_TRUE(initialized.isSuccess());
    EXPECT_FALSE(ZVAny::convert<bool>(initialized.value()));
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue("zentrova", "versionName").value()), "1.0.0");
}

TEST(Zentrova, UnknownObjectsAreReportedAndLogged) {
    test::CapturingLogDestination log;
    EXPECT_EQ(errorOf(Zentrova::getValue("nobody", "x")), "Could not find object with URI: nobody");
    EXPECT_EQ(Zentrova::setValue("nobody", "x", ZVAny(1)).error().message, "Could not find object with URI: nobody");
    EXPECT_EQ(errorOf(Zentrova::callAction("nobody", "x", {})), "Could not find object with URI: nobody");
    EXPECT_EQ(Zentrova::addEventListener("nobody", "x", [](const Event&) {}).error().message,
              "Could not find object with URI: nobody");
    EXPECT_EQ(Zentrova::removeEventListener("nobody", 1).error().message, "Could not find object with URI: nobody");
    // The five log lines follow the order of the five calls above. Each names its own operation,
    // while the returned message is the same for all of them.
    for (const char* line : {"[Zentrova] Could not get value from unknown object with URI: nobody",
                             "[Zentrova] Could not set value on unknown object with URI: nobody",
                             "[Zentrova] Could not call action on unknown object with URI: nobody",
                             "[Zentrova] Could not add event listener to unknown object with URI: nobody",
                             "[Zentrova] Could not remove event listener from unknown object with URI: nobody"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST(Zentrova, AddressesObjectsByUriOrByIdAndPassesTheirAnswers) {
    Emitter parent("graphA", &ZentrovaSDK::getInstance());
    // With graphA under the root and node1 under graphA, the same object answers to
    // "zentrova.graphA.node1" and to plain "node1".
    Emitter node("node1", &parent);
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue("zentrova.graphA.node1", "objectID").value()), "node1");
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue("node1", "objectType").value()), "node");
    // Lookup is case-sensitive: a root written in capitals matches nothing.
    EXPECT_EQ(errorOf(Zentrova::getValue("ZENTROVA.graphA.node1", "objectID")),
              "Could not find object with URI: ZENTROVA.graphA.node1");
    EXPECT_EQ(errorOf(Zentrova::getValue("node1", "nothing")), "Key `nothing` is not a valid key.");
    EXPECT_EQ(errorOf(Zentrova::callAction("node1", "nothing", {})), "Action `nothing` is not a valid action.");
}

TEST(Zentrova, ExceptionsOfObjectsBecomeErrorResults) {
    test::CapturingLogDestination log;
    Emitter node("thrower", nullptr);
    EXPECT_EQ(errorOf(Zentrova::getValue("thrower", "explode")),
              "Could not get value for key 'explode': Key 'missing' not found in configuration");
    // The facade puts the operation and key in front of the exception's own text, so "bad value"
    // thrown by setValue ends the message.
    EXPECT_EQ(Zentrova::setValue("thrower", "explode", ZVAny(1)).error().message,
              "Could not set value for key 'explode': bad value");
    EXPECT_EQ(errorOf(Zentrova::callAction("thrower", "emit", {})),
              "Could not call action 'emit': Key 'event' not found in configuration");
    EXPECT_TRUE(log.contains("[Zentrova] Could not set value for key 'explode': bad value"));
}

TEST(Zentrova, NamedListenersReceiveNumberedEventsWithTheGivenAddress) {
    // The listener IDs 1 and 2 and the event numbers 1 to 4 below hold only if nothing in this
    // process has drawn from the counters before.
    if (!test::inFreshProcess())
        return;
    Emitter node("n1", &ZentrovaSDK::getInstance());
    std::vector<Event> byId, byUri, all;
    const uint32_t first = Zentrova::addEventListener("n1", "tick", [&](const Event& e) { byId.push_back(e); }).value();
    const uint32_t second =
        Zentrova::addEventListener("zentrova.n1", "tick", [&](const Event& e) { byUri.push_back(e); }).value();
    // As an event name, "*" matches every event of this one object, so this listener receives both
    // "tick" and "tock".
    Zentrova::addEventListener("n1", "*", [&](const Event& e) { all.push_back(e); });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    emit("n1", "tick", ZVAny(42));
    emit("n1", "tock");
    ASSERT_EQ(byId.size(), 1u);
    ASSERT_EQ(byUri.size(), 1u);
    ASSERT_EQ(all.size(), 2u);
    // Each listener sees the address it registered with, not a common form, although both
    // deliveries come from the same object and the same emit.
    EXPECT_EQ(byId[0].objectURI, "n1");
    EXPECT_EQ(byUri[0].objectURI, "zentrova.n1");
    EXPECT_EQ(byId[0].eventName, "tick");
    EXPECT_EQ(ZVAny::convert<int>(byId[0].data), 42);
    EXPECT_EQ(all[1].eventName, "tock");
    EXPECT_GT(byId[0].timestamp, 1600000000000);
    // Every delivery draws its own number, in order across all listeners.
    EXPECT_EQ(byId[0].id, "1");
    // "tick" goes to three listeners in order of registration and uses numbers 1, 2 and 3; "tock"
    // reaches only the "*" listener and uses 4.
    EXPECT_EQ(byUri[0].id, "2");
    EXPECT_EQ(all[0].id, "3");
    EXPECT_EQ(all[1].id, "4");

    ASSERT_TRUE(Zentrova::removeEventListener("n1", first).isSuccess());
    emit("n1", "tick");
    EXPECT_EQ(byId.size(), 1u);
    // Removing the first listener leaves the second in place although both watch the same object
    // and event: byUri grows to 2 while byId stays at 1.
    EXPECT_EQ(byUri.size(), 2u);
    EXPECT_EQ(Zentrova::removeEventListener("n1", first).error().message, "Could not remove listener with ID: 1");
}

TEST(Zentrova, WildcardListenersFollowObjectsCreatedLater) {
    if (!test::inFreshProcess())
        return;
    std::vector<Event> events;
    // A wildcard object cannot be combined with a specific event name; the call is refused and
    // uses up no ID, as the next registration still gets 1.
    EXPECT_EQ(Zentrova::addEventListener("*", "tick", [](const Event&) {}).error().message,
              "When using wildcard objectURI '*', eventName must also be '*'");
    const uint32_t id = Zentrova::addEventListener("*", "*", [&](const Event& e) { events.push_back(e); }).value();
    EXPECT_EQ(id, 1u);
    {
        Emitter graph("g1", &ZentrovaSDK::getInstance());
        Emitter node("late", &graph);
        emit("late", "start", ZVAny("voice"));
        ASSERT_EQ(events.size(), 1u);
        // A wildcard listener has no address of its own to repeat, so it gets the object's full
        // URI, even though the event was triggered through the bare ID "late".
        EXPECT_EQ(events[0].objectURI, "zentrova.g1.late");
        EXPECT_EQ(events[0].eventName, "start");
        EXPECT_EQ(events[0].id, "1");
    }
    // Destroyed objects left the listener's table: removing it touches only live objects.
    ASSERT_TRUE(Zentrova::removeEventListener("*", id).isSuccess());
    EXPECT_EQ(Zentrova::removeEventListener("*", id).error().message, "Could not find global event listener with ID: 1");
    EXPECT_EQ(Zentrova::removeEventListener("*", 7).error().message, "Could not find global event listener with ID: 7");
    // An object created after the removal must not be subscribed any more, so its "tick" leaves
    // the count at 1.
    Emitter after("after", nullptr);
    emit("after", "tick");
    EXPECT_EQ(events.size(), 1u);
}

// Listeners on the emitting thread that keep every event they get hold the counter's records: the
// changes past those are dropped, and each named and wildcard listener gets an "eventsDropped" of
// {"count": 1} in place of each, with the counter's address; the changes before came as they were.
TEST(Zentrova, ListenersOnTheEmittingThreadAreToldOfEachDroppedEvent) {
    ZentrovaSDK::markInitializedForTesting();
    CounterNode counter(ZVAnyMap{});
    counter.setObjectID("keptCounter");
    counter.setParentObject(&ZentrovaSDK::getInstance());
    ZentrovaObjectStore::getInstance().addObject(&counter);
    std::vector<Event> named, wildcard;
    const uint32_t namedID =
        Zentrova::addEventListener("zentrova.keptCounter", "valueChanged", [&](const Event& e) {
            named.push_back(e);
        }).value();
    const uint32_t wildcardID = Zentrova::addEventListener("*", "*", [&](const Event& e) {
                                    // A wildcard listener hears every object in the process, so
                                    // events from others are filtered out to keep the count exact.
                                    if (e.objectURI == "zentrova.keptCounter")
                                        wildcard.push_back(e);
                                }).value();
    // This has to exceed the number of records the counter can hold, or nothing would be dropped
    // and the last check of the loop would fail.
    constexpr int kChanges = 40;
    for (int change = 0; change < kChanges; ++change)
        counter.increment();
    for (const std::vector<Event>* events : {&named, &wildcard}) {
        // Each increment yields exactly one event per listener, either the change itself or the
        // notice that replaces it, so the total is 40 however many were dropped.
        ASSERT_EQ(events->size(), static_cast<std::size_t>(kChanges));
        int changes = 0;
        bool dropping = false;
        for (const Event& event : *events) {
            EXPECT_EQ(event.objectURI, "zentrova.keptCounter");
            if (event.eventName == "valueChanged") {
                EXPECT_FALSE(dropping) << "no record comes free while the listeners keep them all";
                // The values must run 1, 2, 3 without a gap up to the first drop; the
                // pre-increment moves the expectation on with each delivered change.
                EXPECT_EQ(ZVAny::convert<ZVAnyMap>(event.data).get<int>("value"), ++changes);
            } else {
                dropping = true;
                EXPECT_EQ(event.eventName, Zentrova::kEventsDroppedEvent);
                EXPECT_EQ(ZVAny::convert<long long>(ZVAny::convert<ZVAnyMap>(event.data).getAny("count")), 1);
            }
        }
        EXPECT_GE(changes, 1);
        EXPECT_LT(changes, kChanges) << "every record was held: some changes were dropped";
    }
    // Both callbacks refer to the local vectors, so they are removed before those go out of scope.
    // The wildcard one would otherwise be called for events of later tests.
    EXPECT_TRUE(Zentrova::removeEventListener("zentrova.keptCounter", namedID).isSuccess());
    EXPECT_TRUE(Zentrova::removeEventListener("*", wildcardID).isSuccess());
}

TEST(Zentrova, WildcardAndNamedIdsCountSeparately) {
    if (!test::inFreshProcess())
        return;
    Emitter node("fresh", nullptr);
    // The returned 1 comes from the count of wildcard listeners. Subscribing the existing "fresh"
    // also takes number 1 from that object's own count, which leaves 2 for the named listener.
    const uint32_t wildcard = Zentrova::addEventListener("*", "*", [](const Event&) {}).value();
    const uint32_t named = Zentrova::addEventListener("fresh", "x", [](const Event&) {}).value();
    EXPECT_EQ(wildcard, 1u);
    EXPECT_EQ(named, 2u); // the wildcard listener already subscribed "fresh" under "*"
    EXPECT_TRUE(Zentrova::removeEventListener("*", wildcard).isSuccess());
    EXPECT_TRUE(Zentrova::removeEventListener("fresh", named).isSuccess());
}
