/*
 * Checks that an event entry gains its name from the key it is registered under, and that an entry
 * naming another event is refused with an exception and not stored.
 */
#include <zentrova/objects/EventRegistry.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace zentrova;

TEST(EventRegistry, StoresEntriesWithTheirNameAndNothingElseAdded) {
    EventRegistry registry;
    EXPECT_FALSE(registry.hasEvents());
    registry.registerEvent("tick", ZVAnyMap{{EVENT_FIELD_DESCRIPTION, ZVAny("Once per period.")}});
    EXPECT_TRUE(registry.hasEvents());
    EXPECT_TRUE(registry.hasEvent("tick"));

    ZVAnyMap tick = registry.getEvents().get<ZVAnyMap>("tick");
    // Two fields: the description given and the name added. Unlike an action's parameters, absent
    // event data is not filled in with an empty map.
    EXPECT_EQ(tick.size(), 2u);
    EXPECT_EQ(tick.get<std::string>(EVENT_FIELD_NAME), "tick");
    EXPECT_FALSE(tick.hasKey(EVENT_FIELD_DATA));
}

TEST(EventRegistry, RefusesAMismatchedName) {
    EventRegistry registry;
    try {
        registry.registerEvent("start", ZVAnyMap{{EVENT_FIELD_NAME, ZVAny("end")}});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Event name mismatch: expected 'start', got 'end'");
    }
    EXPECT_FALSE(registry.hasEvents());
}
