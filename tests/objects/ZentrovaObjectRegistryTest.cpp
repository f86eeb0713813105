/*
 * Exercises the process-wide type registry and the merge that completes a type's map with
 * inherited entries. The tests work on the same registry through getInstance(), so what one files
 * stays there for the next: they use subtypes of their own and count, search or compare with an
 * earlier size instead of expecting an empty registry. Filing takes either a finished map or a
 * builder, and counters inside the builders show when a listing or look-up really ran them. The
 * merge tests hand a map to mergeInheritedObjectTypeInfo or ask the registry for its merged one.
 * The builder set for the "Engine" base is shared state too, so a test that sets it clears or
 * restores it.
 */
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include "../support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// Fills in the three keys the registry insists on, so the result can be filed as it is. Tests
// erase a key to have it refused, or set further sections on it.
ZVAnyMap typeInfo(const char* type, const char* subtype, const char* description = "A type used in tests.") {
    return ZVAnyMap{{OBJECT_TYPE_FIELD_TYPE, ZVAny(type)},
                    {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(subtype)},
                    {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny(description)}};
}

// Matches on the subtype alone and ignores the type: a subtype filed under both "node" and
// "engine" counts 2 in a listing of everything. Entries left by other tests don't disturb the
// count.
size_t countOf(const std::vector<ZVAnyMap>& infos, const std::string& subtype) {
    size_t n = 0;
    for (const auto& info : infos)
        if (info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE) == subtype)
            ++n;
    return n;
}

// A stand-in for a base class above the object model that hands in its builder.
ZVAnyMap engineLikeBase() {
    // Entries carry only a type and a read-only flag. The name is the key they are stored under.
    auto property = [](const char* type, bool readOnly) {
        return ZVAny(ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(type)}, {PROPERTY_FIELD_READ_ONLY, ZVAny(readOnly)}});
    };
    // The names are picked to collide or not. "title" meets an entry of the type's own,
    // "hasEvents" meets one of ZentrovaObject's, and "graph", "isRunning" and "description" have
    // no rival. "hasEvents" is a string here but a boolean in the object base, so the merged type
    // tells which one won. There is no events section, so a merge has none to add.
    return ZVAnyMap{
        {OBJECT_TYPE_FIELD_CONFIGURATION,
         ZVAny(ZVAnyMap{{"graph", ZVAny(ZVAnyMap{{CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_OBJECT)}})}})},
        {OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(ZVAnyMap{{"graph", property(PROPERTY_TYPE_OBJECT, false)},
                                                      {"isRunning", property(PROPERTY_TYPE_BOOLEAN, true)},
                                                      {"title", property(PROPERTY_TYPE_STRING, false)},
                                                      {"description", property(PROPERTY_TYPE_STRING, false)},
                                                      {"hasEvents", property(PROPERTY_TYPE_STRING, false)}})},
        {OBJECT_TYPE_FIELD_ACTIONS, ZVAny(ZVAnyMap{{"start", ZVAny(ZVAnyMap())}, {"stop", ZVAny(ZVAnyMap())}})},
    };
}

// Reads the mark that the merge leaves on an inherited entry. An entry without the mark yields
// "(own)", so one string comparison covers both outcomes.
std::string inheritedFrom(const ZVAnyMap& merged, const char* section, const char* name) {
    ZVAnyMap entry = merged.get<ZVAnyMap>(section).get<ZVAnyMap>(name);
    return entry.hasKey(INHERITED_FROM_FIELD) ? entry.get<std::string>(INHERITED_FROM_FIELD) : "(own)";
}

} // namespace

// Each case starts from a complete map, erases keys and expects the registry to stay the same size
// and log one error. The last case drops both type and subtype yet expects only "type" to be
// reported, which pins the order of the checks.
TEST(ZentrovaObjectRegistry, RefusesMapsMissingARequiredKeyNamingTheFirstOne) {
    struct Case {
        // A case that drops a single key fills the second slot with nullptr, which the erasing
        // loop skips.
        const char* drop[2];
        const char* reported;
    };
    const Case cases[] = {
        {{OBJECT_TYPE_FIELD_DESCRIPTION, nullptr}, "description"},
        {{OBJECT_TYPE_FIELD_SUBTYPE, nullptr}, "subtype"},
        {{OBJECT_TYPE_FIELD_TYPE, OBJECT_TYPE_FIELD_SUBTYPE}, "type"},
    };
    auto& registry = ZentrovaObjectRegistry::getInstance();
    for (const auto& c : cases) {
        // Made anew for each case, so the single line expected below belongs to this registration
        // alone.
        test::CapturingLogDestination log(LogLevel::Trace);
        ZVAnyMap info = typeInfo("node", "Test.Incomplete");
        for (const char* key : c.drop)
            if (key != nullptr)
                info.erase(key);
        // Taken just before the call because earlier tests have left entries behind; only the
        // difference means anything.
        const size_t before = registry.getObjectTypes().size();
        registry.registerObjectType(info);
        EXPECT_EQ(registry.getObjectTypes().size(), before);
        // Has to be an ASSERT: the next lines read element 0, which an empty log does not have.
        ASSERT_EQ(log.lines().size(), 1u) << c.reported;
        EXPECT_EQ(log.lines()[0].first, LogLevel::Error);
        EXPECT_EQ(log.lines()[0].second, std::string("[ZentrovaObjectRegistry] Object info is missing required '") +
                                             c.reported + "' field.");
    }
}

// The key is the pair, not the subtype. The second "node" filing is dropped with a warning and
// leaves the first map untouched, while the same subtype under "engine" is a new entry.
TEST(ZentrovaObjectRegistry, KeepsTheFirstRegistrationOfATypeAndSubtypePair) {
    test::CapturingLogDestination log(LogLevel::Warning);
    auto& registry = ZentrovaObjectRegistry::getInstance();
    registry.registerObjectType(typeInfo("node", "Test.Twice", "First."));
    registry.registerObjectType(typeInfo("node", "Test.Twice", "Second."));
    registry.registerObjectType(typeInfo("engine", "Test.Twice", "Another type, another entry."));

    // Three registrations, one line: the two that succeed log nothing at this level.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second,
              "[ZentrovaObjectRegistry] Object type 'node' with subtype 'Test.Twice' has already been registered.");
    std::vector<ZVAnyMap> nodes = registry.getObjectTypesForType("node");
    ASSERT_EQ(countOf(nodes, "Test.Twice"), 1u);
    // Other tests may have filed nodes as well, so the entry is found by its subtype and not by
    // its position.
    for (const auto& info : nodes) {
        if (info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE) == "Test.Twice") {
            EXPECT_EQ(info.get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "First.");
        }
    }
    EXPECT_EQ(countOf(registry.getObjectTypesForType("engine"), "Test.Twice"), 1u);
    // One entry under "node" and one under "engine"; the refused one is not among them.
    EXPECT_EQ(countOf(registry.getObjectTypes(), "Test.Twice"), 2u);
}

TEST(ZentrovaObjectRegistry, ListsRegistrationsInTheirOrder) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    // B is filed before A so that a listing sorted by name would fail.
    registry.registerObjectType(typeInfo("extension", "Test.OrderB"));
    registry.registerObjectType(typeInfo("extension", "Test.OrderA"));
    std::vector<ZVAnyMap> extensions = registry.getObjectTypesForType("extension");
    // Guards the subtraction below: size() is unsigned, so size() - 2 on a shorter list would wrap
    // round to a huge index.
    ASSERT_GE(extensions.size(), 2u);
    // Only the last two places are checked, since extensions filed earlier come before them.
    EXPECT_EQ(extensions[extensions.size() - 2].get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.OrderB");
    EXPECT_EQ(extensions.back().get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.OrderA");
}

// The builder is filed between two maps, so the listing also shows that an entry keeps the place
// of its registration, not the moment its map was built.
TEST(ZentrovaObjectRegistry, BuildsAFiledTypesMapOnceWhenAListingFirstNeedsIt) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    int builds = 0;
    registry.registerObjectType(typeInfo("test-deferred", "Test.Before"));
    // The counter is captured by reference while the registry outlives this test. The map must
    // therefore be built before the test returns; once it is kept, later listings no longer call
    // the builder.
    registry.registerObjectType("test-deferred", "Test.Deferred", [&builds] {
        ++builds;
        ZVAnyMap info = typeInfo("test-deferred", "Test.Deferred", "Built when listed.");
        // A section beyond the required keys, to show that the listing returns the builder's whole
        // map and not just the type and subtype given at filing.
        info.set(OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(ZVAnyMap{{"level", ZVAny(ZVAnyMap())}}));
        return info;
    });
    registry.registerObjectType(typeInfo("test-deferred", "Test.After"));
    EXPECT_EQ(builds, 0) << "filing builds nothing";
    // The type passed at filing is enough to pass over the entry, so its builder need not run.
    EXPECT_EQ(countOf(registry.getObjectTypesForType("test-other"), "Test.Deferred"), 0u);
    EXPECT_EQ(builds, 0) << "a listing of another type builds nothing";

    const std::vector<ZVAnyMap> listed = registry.getObjectTypesForType("test-deferred");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.Before");
    EXPECT_EQ(listed[1].get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.Deferred");
    EXPECT_EQ(listed[1].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "Built when listed.");
    EXPECT_TRUE(listed[1].get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES).hasKey("level"));
    EXPECT_EQ(listed[2].get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.After");
    // A listing of everything goes over the same entry again and must reuse the kept map, or the
    // final count would be 2.
    EXPECT_EQ(countOf(registry.getObjectTypes(), "Test.Deferred"), 1u);
    EXPECT_EQ(registry.getObjectTypesForType("test-deferred").size(), 3u);
    EXPECT_EQ(builds, 1) << "built once, kept for later listings";
}

// One type looked up builds its own map and no other; its subtypes are listed without building any.
TEST(ZentrovaObjectRegistry, LooksUpOneTypeBuildingOnlyItsMap) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    int firstBuilds = 0, secondBuilds = 0;
    // The returned builder keeps the subtype pointer by value, which is fine for the string
    // literals passed here. Capturing the reference parameter by reference binds to the caller's
    // counter, so the builder stays usable after this lambda has returned, as long as that counter
    // lives.
    const auto counted = [](const char* subtype, int& builds) {
        return [subtype, &builds] {
            ++builds;
            return typeInfo("test-single", subtype, "Built when looked up.");
        };
    };
    registry.registerObjectType("test-single", "Test.SingleA", counted("Test.SingleA", firstBuilds));
    registry.registerObjectType(typeInfo("test-single", "Test.SingleFiled", "Filed as a map."));
    registry.registerObjectType("test-single", "Test.SingleB", counted("Test.SingleB", secondBuilds));

    // Maps and builders share one order, that of filing, whichever form an entry was filed in.
    EXPECT_EQ(registry.getSubtypes("test-single"),
              (std::vector<std::string>{"Test.SingleA", "Test.SingleFiled", "Test.SingleB"}));
    EXPECT_TRUE(registry.getSubtypes("test-none").empty());
    EXPECT_EQ(firstBuilds + secondBuilds, 0) << "listing subtypes builds nothing";

    // The later of the two builders is asked for, so a look-up that built every entry on its way
    // would show up in firstBuilds.
    const std::optional<ZVAnyMap> second = registry.getObjectType("test-single", "Test.SingleB");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "Built when looked up.");
    EXPECT_EQ(firstBuilds, 0);
    EXPECT_EQ(secondBuilds, 1);
    ASSERT_TRUE(registry.getObjectType("test-single", "Test.SingleFiled").has_value());
    EXPECT_EQ(registry.getObjectType("test-single", "Test.SingleFiled")->get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION),
              "Filed as a map.");
    EXPECT_FALSE(registry.getObjectType("test-single", "Test.SingleC").has_value());
    // "Test.SingleA" exists, but under another type: a look-up needs both halves of the pair to
    // match.
    EXPECT_FALSE(registry.getObjectType("test-other", "Test.SingleA").has_value());
    EXPECT_EQ(firstBuilds, 0);

    // The listing still has to build A but finds B's map kept from the look-up, which leaves both
    // counters at 1. It also ends the use of the two local counters before they go out of scope.
    EXPECT_EQ(registry.getObjectTypesForType("test-single").size(), 3u);
    EXPECT_EQ(firstBuilds, 1);
    EXPECT_EQ(secondBuilds, 1) << "built once, kept for listings";
}

// Files one pair map first and another builder first. In both orders the first filing wins and the
// second is refused with the same warning.
TEST(ZentrovaObjectRegistry, APairFiledWithABuilderCountsAsRegisteredEitherWay) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    int secondBuilds = 0;
    test::CapturingLogDestination log(LogLevel::Warning);
    registry.registerObjectType(typeInfo("test-pair", "Test.MapFirst", "The map."));
    registry.registerObjectType("test-pair", "Test.MapFirst", [&secondBuilds] {
        ++secondBuilds;
        return typeInfo("test-pair", "Test.MapFirst", "The builder.");
    });
    // Nothing has run this builder when the competing map arrives below; the pair is taken from
    // the moment of filing, not from the first build.
    registry.registerObjectType("test-pair", "Test.BuilderFirst",
                                [] { return typeInfo("test-pair", "Test.BuilderFirst", "The builder."); });
    registry.registerObjectType(typeInfo("test-pair", "Test.BuilderFirst", "The map."));

    // Both warnings are in place before any listing, so they rest on the type and subtype given at
    // filing and need no built map.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second,
              "[ZentrovaObjectRegistry] Object type 'test-pair' with subtype 'Test.MapFirst' has already been registered.");
    EXPECT_EQ(lines[1].second, "[ZentrovaObjectRegistry] Object type 'test-pair' with subtype 'Test.BuilderFirst' "
                               "has already been registered.");
    const std::vector<ZVAnyMap> listed = registry.getObjectTypesForType("test-pair");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "The map.");
    EXPECT_EQ(listed[1].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "The builder.");
    EXPECT_EQ(secondBuilds, 0) << "a refused builder is never called";
}

// A builder may file further types (an extension's types, say) while a listing builds it: enough
// of them to move the registry's storage under the listing. The listing goes on with the types
// filed meanwhile, in their order.
TEST(ZentrovaObjectRegistry, ABuilderMayFileTypesWhileAListingBuildsIt) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    constexpr int kFiled = 100;
    // The builder calls back into the registry that is running it. A registry that held a
    // non-recursive lock during the call would deadlock here.
    registry.registerObjectType("test-filer", "Test.Filer", [&registry] {
        for (int i = 0; i < kFiled; ++i) {
            // Copied into the odd entries' builders because this string ends with each turn of the
            // loop, while those builders run later.
            const std::string subtype = "Test.Filed" + std::to_string(i);
            if (i % 2 == 0)
                registry.registerObjectType(typeInfo("test-filer", subtype.c_str(), "Filed as a map."));
            else
                registry.registerObjectType("test-filer", subtype, [subtype] {
                    return typeInfo("test-filer", subtype.c_str(), "Built later.");
                });
        }
        return typeInfo("test-filer", "Test.Filer", "Files types while built.");
    });

    // One call has to return all 101 entries: the filer and the 100 it files. The 50 builders
    // among them are run by this same listing.
    const std::vector<ZVAnyMap> listed = registry.getObjectTypesForType("test-filer");
    ASSERT_EQ(listed.size(), static_cast<size_t>(kFiled + 1));
    EXPECT_EQ(listed[0].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "Files types while built.");
    // The filer holds place 0, so entry i is at i + 1: listed[1] is "Test.Filed0", filed as a map,
    // and listed[2] is "Test.Filed1", built later.
    for (int i = 0; i < kFiled; ++i) {
        EXPECT_EQ(listed[i + 1].get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.Filed" + std::to_string(i));
        EXPECT_EQ(listed[i + 1].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION),
                  i % 2 == 0 ? "Filed as a map." : "Built later.");
    }
    EXPECT_EQ(countOf(registry.getObjectTypes(), "Test.Filer"), 1u);
}

// Covers a map with no type key and one whose type has no known base. Neither gains even the
// object base's entries. The maps are compared as JSON text, so an added mark or section would
// show.
TEST(MergeInheritedObjectTypeInfo, LeavesMapsWithoutAKnownTypeUnchanged) {
    ZVAnyMap untyped{{OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny("No type.")}};
    EXPECT_EQ(ZVAnyMap::mapToJson(mergeInheritedObjectTypeInfo(untyped)), ZVAnyMap::mapToJson(untyped));
    ZVAnyMap custom = typeInfo("custom", "Test.Custom");
    EXPECT_EQ(ZVAnyMap::mapToJson(mergeInheritedObjectTypeInfo(custom)), ZVAnyMap::mapToJson(custom));
}

TEST(MergeInheritedObjectTypeInfo, RootAndExtensionsInheritOnlyTheObjectBase) {
    for (const char* type : {"zentrova", "extension"}) {
        ZVAnyMap merged = mergeInheritedObjectTypeInfo(typeInfo(type, "Test.Base"));
        // Sizes are checked along with names, so an entry slipping in from some other base would
        // fail too.
        EXPECT_EQ(merged.get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES).size(), 2u) << type;
        EXPECT_EQ(inheritedFrom(merged, OBJECT_TYPE_FIELD_PROPERTIES, "hasActions"), "ZentrovaObject");
        ZVAnyMap actions = merged.get<ZVAnyMap>(OBJECT_TYPE_FIELD_ACTIONS);
        EXPECT_EQ(actions.size(), 6u) << type;
        for (const char* action : {"getState", "getConfiguration", "getProperties", "getActions", "getEvents",
                                   "setProperty"})
            EXPECT_EQ(inheritedFrom(merged, OBJECT_TYPE_FIELD_ACTIONS, action), "ZentrovaObject") << action;
        // A section that neither the type nor its base has stays absent instead of appearing
        // empty.
        EXPECT_FALSE(merged.hasKey(OBJECT_TYPE_FIELD_CONFIGURATION)) << type;
        EXPECT_FALSE(merged.hasKey(OBJECT_TYPE_FIELD_EVENTS)) << type;
        EXPECT_EQ(merged.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.Base");
    }
}

// Pins the precedence for a name present in several places: the type's own entry, then
// ZentrovaObject's, then the one from the "Engine" builder.
TEST(MergeInheritedObjectTypeInfo, OwnEntriesWinThenTheObjectBaseThenTheTypesBase) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    // The slot goes by the base's name, "Engine", while the type in the maps is "engine".
    registry.setBaseTypeInfoBuilder("Engine", &engineLikeBase);
    ZVAnyMap engine = typeInfo("engine", "Test.Engine");
    // The type's own "title" has a description only, whereas the base's has a type and a read-only
    // flag, so any mixing of the two would be visible.
    engine.set(OBJECT_TYPE_FIELD_PROPERTIES,
               ZVAny(ZVAnyMap{{"title", ZVAny(ZVAnyMap{{PROPERTY_FIELD_DESCRIPTION, ZVAny("Own title.")}})}}));

    ZVAnyMap merged = mergeInheritedObjectTypeInfo(engine);
    // Cleared before the checks, so a failing one can't leave the builder set for later tests. The
    // merged map already holds its entries and does not need the builder any more.
    registry.setBaseTypeInfoBuilder("Engine", nullptr);

    EXPECT_EQ(inheritedFrom(merged, OBJECT_TYPE_FIELD_PROPERTIES, "title"), "(own)");
    // Size 1 means the own entry replaces the base's as a whole: no field is filled in from below
    // and no inheritance mark is added.
    EXPECT_EQ(merged.get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES).get<ZVAnyMap>("title").size(), 1u);
    for (const char* name : {"graph", "isRunning", "description"})
        EXPECT_EQ(inheritedFrom(merged, OBJECT_TYPE_FIELD_PROPERTIES, name), "Engine") << name;
    EXPECT_EQ(inheritedFrom(merged, OBJECT_TYPE_FIELD_PROPERTIES, "hasEvents"), "ZentrovaObject")
        << "the object base comes first";
    // Boolean is the object base's type; a string here would mean the "Engine" entry had
    // overwritten it.
    EXPECT_EQ(merged.get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES)
                  .get<ZVAnyMap>("hasEvents")
                  .get<std::string>(PROPERTY_FIELD_TYPE),
              PROPERTY_TYPE_BOOLEAN);
    // Neither the type itself nor ZentrovaObject has a configuration section, so this one is
    // created from the "Engine" base alone.
    EXPECT_EQ(inheritedFrom(merged, OBJECT_TYPE_FIELD_CONFIGURATION, "graph"), "Engine");
    EXPECT_EQ(inheritedFrom(merged, OBJECT_TYPE_FIELD_ACTIONS, "start"), "Engine");
    EXPECT_FALSE(merged.hasKey(OBJECT_TYPE_FIELD_EVENTS));
}

// Tells an empty section from an absent one. The empty events section stays, configuration is not
// invented, and the empty actions section is filled with the six actions of ZentrovaObject. That
// count holds only while no base builder for nodes adds actions.
TEST(MergeInheritedObjectTypeInfo, KeepsAnEmptyOwnSectionAndAddsNoAbsentOne) {
    ZVAnyMap node = typeInfo("node", "Test.Node");
    node.set(OBJECT_TYPE_FIELD_EVENTS, ZVAny(ZVAnyMap()));
    node.set(OBJECT_TYPE_FIELD_ACTIONS, ZVAny(ZVAnyMap()));
    ZVAnyMap merged = mergeInheritedObjectTypeInfo(node);
    EXPECT_TRUE(merged.get<ZVAnyMap>(OBJECT_TYPE_FIELD_EVENTS).empty());
    EXPECT_FALSE(merged.hasKey(OBJECT_TYPE_FIELD_CONFIGURATION));
    EXPECT_EQ(merged.get<ZVAnyMap>(OBJECT_TYPE_FIELD_ACTIONS).size(), 6u);
}

TEST(ZentrovaObjectTypeInfo, DescribesTheCommonMembersWithoutNames) {
    ZVAnyMap info = ZentrovaObject::getObjectTypeInfo();
    // Properties and actions only. This is the raw base description, without the type, subtype and
    // description that a filed map must have.
    EXPECT_EQ(info.size(), 2u);
    ZVAnyMap hasActions = info.get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES).get<ZVAnyMap>("hasActions");
    EXPECT_EQ(hasActions.get<std::string>(PROPERTY_FIELD_TYPE), PROPERTY_TYPE_BOOLEAN);
    EXPECT_TRUE(hasActions.get<bool>(PROPERTY_FIELD_READ_ONLY));
    EXPECT_EQ(hasActions.get<std::string>(PROPERTY_FIELD_DESCRIPTION), "Whether the node has actions.");
    // The key in the properties map already names the entry, so no name field repeats it.
    EXPECT_FALSE(hasActions.hasKey(PROPERTY_FIELD_NAME));

    ZVAnyMap actions = info.get<ZVAnyMap>(OBJECT_TYPE_FIELD_ACTIONS);
    ZVAnyMap getState = actions.get<ZVAnyMap>("getState");
    EXPECT_EQ(getState.get<std::string>(ACTION_FIELD_RETURN_TYPE), ACTION_RETURN_TYPE_OBJECT);
    // An action that returns nothing leaves the key out, so readers must test for it before
    // getting it.
    EXPECT_FALSE(actions.get<ZVAnyMap>("setProperty").hasKey(ACTION_FIELD_RETURN_TYPE));
    ZVAnyMap value = actions.get<ZVAnyMap>("setProperty").get<ZVAnyMap>(ACTION_FIELD_PARAMETERS).get<ZVAnyMap>("value");
    EXPECT_EQ(value.get<std::string>(ACTION_PARAMETER_FIELD_TYPE), ACTION_PARAMETER_TYPE_OBJECT);
    EXPECT_FALSE(value.get<bool>(ACTION_PARAMETER_FIELD_IS_OPTIONAL));
}

namespace {

// Shares no property name with engineLikeBase, so a merged map shows which of the two it was made
// from.
ZVAnyMap otherEngineBase() {
    return ZVAnyMap{{OBJECT_TYPE_FIELD_PROPERTIES,
                     ZVAny(ZVAnyMap{{"volume", ZVAny(ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}})}})}};
}

} // namespace

// A filed type's merged map is made once and shared, the same as merging it afresh; a base that
// hands in another builder, or takes its own back, has it made again.
TEST(ZentrovaObjectRegistry, MergedMapsAreMadeOnceAndAgainWhenABaseChanges) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    // Kept so that the last line can put back whatever builder was set before this test.
    const ZentrovaObjectRegistry::BaseTypeInfoBuilder previous = registry.getBaseTypeInfoBuilder("Engine");
    registry.registerObjectType(typeInfo("engine", "Test.MergedEngine"));
    registry.setBaseTypeInfoBuilder("Engine", &engineLikeBase);

    const std::shared_ptr<const ZVAnyMap> first = registry.getMergedObjectType("engine", "Test.MergedEngine");
    ASSERT_NE(first, nullptr);
    // Comparing shared pointers compares addresses: this asks for the very same map, not merely an
    // equal one.
    EXPECT_EQ(registry.getMergedObjectType("engine", "Test.MergedEngine"), first) << "made once";
    // The shared map must match a merge done now, with the same base builder still set; contents
    // are compared as JSON.
    EXPECT_EQ(ZVAnyMap::mapToJson(*first),
              ZVAnyMap::mapToJson(mergeInheritedObjectTypeInfo(*registry.getObjectType("engine", "Test.MergedEngine"))));
    EXPECT_EQ(inheritedFrom(*first, OBJECT_TYPE_FIELD_PROPERTIES, "isRunning"), "Engine");

    // Setting another builder must make the kept merge stale. If it didn't, the next request would
    // still return "isRunning" and lack "volume".
    registry.setBaseTypeInfoBuilder("Engine", &otherEngineBase);
    const std::shared_ptr<const ZVAnyMap> second = registry.getMergedObjectType("engine", "Test.MergedEngine");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(inheritedFrom(*second, OBJECT_TYPE_FIELD_PROPERTIES, "volume"), "Engine");
    EXPECT_FALSE(second->get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES).hasKey("isRunning"));

    // Taking the builder back counts as a change as well. The third map drops "volume" and is left
    // with what ZentrovaObject gives.
    registry.setBaseTypeInfoBuilder("Engine", nullptr);
    const std::shared_ptr<const ZVAnyMap> third = registry.getMergedObjectType("engine", "Test.MergedEngine");
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(third->get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES).hasKey("volume"));
    EXPECT_EQ(inheritedFrom(*third, OBJECT_TYPE_FIELD_PROPERTIES, "hasEvents"), "ZentrovaObject");
    // What was handed out stays as it was.
    EXPECT_EQ(inheritedFrom(*first, OBJECT_TYPE_FIELD_PROPERTIES, "isRunning"), "Engine");

    // A pair that was never filed gives a null pointer, so callers must check before
    // dereferencing.
    EXPECT_EQ(registry.getMergedObjectType("engine", "Test.NeverFiled"), nullptr);
    registry.setBaseTypeInfoBuilder("Engine", previous);
}
