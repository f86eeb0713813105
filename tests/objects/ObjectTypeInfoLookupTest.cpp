/*
 * Tests the free functions that look up a property, action or event in an object's type info map.
 * A lookup has two stages, first the section and then the key inside it, and each stage fails with
 * its own message. A successful lookup hands back a copy, so a caller can change the answer
 * without touching the type info.
 */
#include <zentrova/objects/ObjectTypeInfoLookup.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <stdexcept>
#include <string>

using namespace zentrova;

namespace {

// Holds properties and actions but no events section, which the missing-section case for tick
// depends on.
ZVAnyMap sampleTypeInfo() {
    return ZVAnyMap{
        {OBJECT_TYPE_FIELD_PROPERTIES,
         ZVAny(ZVAnyMap{{"title", ZVAny(ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_STRING)},
                                                 {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                                                 {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny("")}})}})},
        {OBJECT_TYPE_FIELD_ACTIONS, ZVAny(ZVAnyMap{{"start", ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION,
                                                                             ZVAny("Starts the engine.")}})}})},
    };
}

} // namespace

TEST(ObjectTypeInfoLookup, AnswersACopyOfTheEntry) {
    const ZVAnyMap info = sampleTypeInfo();
    ZVAnyMap title = getObjectProperty(info, "title");
    EXPECT_EQ(title.get<std::string>(PROPERTY_FIELD_TYPE), PROPERTY_TYPE_STRING);
    // The change is made to the returned map and the entry is then looked up afresh. The second
    // answer still has the string type, so the first shared nothing with info.
    title.set(PROPERTY_FIELD_TYPE, ZVAny("changed"));
    EXPECT_EQ(getObjectProperty(info, "title").get<std::string>(PROPERTY_FIELD_TYPE), PROPERTY_TYPE_STRING);
    EXPECT_EQ(getObjectAction(info, "start").get<std::string>(ACTION_FIELD_DESCRIPTION), "Starts the engine.");
}

TEST(ObjectTypeInfoLookup, NamesTheMissingSectionOrEntry) {
    const ZVAnyMap info = sampleTypeInfo();
    struct Case {
        std::function<ZVAnyMap()> lookup;
        const char* message;
    };
    // The first three cases fail for want of the section, the other three for want of the key. The
    // last passes an events section that is present but empty, which must count as a missing key.
    const Case cases[] = {
        {[&] { return getObjectEvent(info, "tick"); },
         "[ZentrovaObjectRegistry] Object type info has no events map; cannot look up 'tick'."},
        {[&] { return getObjectProperty(ZVAnyMap(), "gain"); },
         "[ZentrovaObjectRegistry] Object type info has no properties map; cannot look up 'gain'."},
        {[&] { return getObjectAction(ZVAnyMap(), "stop"); },
         "[ZentrovaObjectRegistry] Object type info has no actions map; cannot look up 'stop'."},
        {[&] { return getObjectAction(info, "stop"); },
         "[ZentrovaObjectRegistry] Action key 'stop' not found in object type info."},
        {[&] { return getObjectProperty(info, "gain"); },
         "[ZentrovaObjectRegistry] Property key 'gain' not found in object type info."},
        {[&] { return getObjectEvent(ZVAnyMap{{OBJECT_TYPE_FIELD_EVENTS, ZVAny(ZVAnyMap())}}, "tick"); },
         "[ZentrovaObjectRegistry] Event key 'tick' not found in object type info."},
    };
    for (const auto& c : cases) {
        try {
            c.lookup();
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ObjectTypeInfoLookup, ASectionThatIsNotAMapFailsInTheConversion) {
    ZVAnyMap info{{OBJECT_TYPE_FIELD_PROPERTIES, ZVAny("not a map")}};
    // std::bad_any_cast does not derive from std::runtime_error, so a handler written for the
    // missing-entry errors above does not catch this one.
    EXPECT_THROW(getObjectProperty(info, "x"), std::bad_any_cast);
}
