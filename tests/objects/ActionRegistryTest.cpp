/*
 * Exercises a registry that keeps a descriptive map per action name, with an optional handler that
 * calls are passed to. Each test builds its own registry, so nothing carries over between them.
 * Problems surface in two ways: a mismatched name throws during registration, while a call that
 * cannot run returns an error Result whose text is compared. The last test runs the one-map and
 * the shared-map forms of registration side by side and expects the same listing from both.
 */
#include <zentrova/objects/ActionRegistry.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace zentrova;
using zentrova::test::errorOf;

namespace {

// Returning the parameters as the result lets a test see exactly what reached the handler.
ZVAny echoHandler() {
    return ZVAny([](const ZVAnyMap& parameters) -> Result<ZVAny> { return makeSuccess(ZVAny(parameters)); });
}

} // namespace

TEST(ActionRegistry, FillsInNameAndParametersAndListsWithoutTheHandler) {
    ActionRegistry registry;
    // Neither a name nor parameters are given here: the name is taken from the key and the
    // parameters become an empty map.
    registry.registerAction("start", ZVAnyMap{{ACTION_FIELD_HANDLER, echoHandler()}});

    ZVAnyMap listed = registry.getActions().get<ZVAnyMap>("start");
    EXPECT_EQ(listed.get<std::string>(ACTION_FIELD_NAME), "start");
    EXPECT_TRUE(listed.get<ZVAnyMap>(ACTION_FIELD_PARAMETERS).empty());
    EXPECT_FALSE(listed.hasKey(ACTION_FIELD_HANDLER));
}

TEST(ActionRegistry, RefusesAMismatchedNameAndKeepsTheRegistryUnchanged) {
    ActionRegistry registry;
    try {
        registry.registerAction("start", ZVAnyMap{{ACTION_FIELD_NAME, ZVAny("stop")}});
        // Reached only if nothing was thrown; FAIL also returns from the test, so the checks below
        // are skipped.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Action name mismatch: expected 'start', got 'stop'");
    }
    // A refused entry must leave nothing behind, not even a declaration without a handler, since
    // hasActions counts those too.
    EXPECT_FALSE(registry.hasActions());
    registry.registerAction("start", ZVAnyMap{{ACTION_FIELD_NAME, ZVAny("start")}});
    EXPECT_TRUE(registry.hasAction("start"));
}

TEST(ActionRegistry, CallsPassParametersUncheckedAndReportWhyACallCannotRun) {
    ActionRegistry registry;
    registry.registerAction("echo", ZVAnyMap{{ACTION_FIELD_HANDLER, echoHandler()}});
    registry.registerAction("declared", ZVAnyMap());
    // This lambda takes no parameters and returns a bare ZVAny, unlike echoHandler. Registration
    // accepts it, and the mismatch shows only when the action is called.
    registry.registerAction("wrongKind", ZVAnyMap{{ACTION_FIELD_HANDLER, ZVAny([] { return ZVAny(1); })}});
    EXPECT_TRUE(registry.hasActions()) << "declared actions count too";

    // "echo" declares no parameters, yet "anything" = 3 reaches the handler and comes back.
    Result<ZVAny> echoed = registry.callAction("echo", ZVAnyMap{{"anything", ZVAny(3)}});
    ASSERT_TRUE(echoed.isSuccess());
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(echoed.value()).get<int>("anything"), 3);

    EXPECT_EQ(errorOf(registry.callAction("declared", {})), "Action `declared` is not implemented.");
    EXPECT_EQ(errorOf(registry.callAction("wrongKind", {})), "Action `wrongKind` handler is not callable.");
    EXPECT_EQ(errorOf(registry.callAction("missing", {})), "Action `missing` is not registered.");
}

TEST(ActionRegistry, RegisteringAgainDropsTheEarlierHandler) {
    ActionRegistry registry;
    registry.registerAction("go", ZVAnyMap{{ACTION_FIELD_HANDLER, echoHandler()}});
    // The second map replaces the whole entry. Were the two merged, the echo handler would survive
    // and the call would succeed.
    registry.registerAction("go", ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Now declared only.")}});
    EXPECT_EQ(errorOf(registry.callAction("go", {})), "Action `go` is not implemented.");
}

TEST(ActionRegistry, AHandlerMayReplaceItsOwnActionWhileRunning) {
    ActionRegistry registry;
    // The handler replaces the entry it was started from, so callAction must keep the running
    // callable alive and must not block registerAction meanwhile. The first call still returns its
    // result; the second finds the new entry without a handler.
    registry.registerAction("once", ZVAnyMap{{ACTION_FIELD_HANDLER,
                                              ZVAny([&registry](const ZVAnyMap&) -> Result<ZVAny> {
                                                  registry.registerAction("once", ZVAnyMap());
                                                  return makeSuccess(ZVAny(true));
                                              })}});
    EXPECT_TRUE(registry.callAction("once", {}).isSuccess());
    EXPECT_EQ(errorOf(registry.callAction("once", {})), "Action `once` is not implemented.");
}

// A shared entry with the object's own handler lists, calls and refuses as the merged entry does.
TEST(ActionRegistry, ASharedEntryWithAnOwnHandlerBehavesAsTheMergedEntry) {
    const ZVAnyMap description{{ACTION_FIELD_DESCRIPTION, ZVAny("Echoes.")},
                               {ACTION_FIELD_PARAMETERS, ZVAny(ZVAnyMap{{"x", ZVAny(ZVAnyMap{})}})}};
    // The empty schema covers the case where name and parameters have to be filled in for a shared
    // entry too.
    for (const ZVAnyMap& schema : {description, ZVAnyMap{}}) {
        ZVAnyMap merged = schema;
        merged.set(ACTION_FIELD_HANDLER, echoHandler());
        ActionRegistry whole, split;
        whole.registerAction("echo", merged);
        // One map serves two names in `split`, so a name filled in for "echo" must not end up in
        // it, or "declared" would be refused as a mismatch.
        const auto shared = std::make_shared<const ZVAnyMap>(schema);
        split.registerAction("echo", shared, {{ACTION_FIELD_HANDLER, echoHandler()}});
        split.registerAction("declared", shared, {});
        whole.registerAction("declared", schema);

        EXPECT_EQ(ZVAnyMap::mapToJson(split.getActions()), ZVAnyMap::mapToJson(whole.getActions()));
        const Result<ZVAny> echoed = split.callAction("echo", ZVAnyMap{{"anything", ZVAny(3)}});
        ASSERT_TRUE(echoed.isSuccess());
        EXPECT_EQ(ZVAny::convert<ZVAnyMap>(echoed.value()).get<int>("anything"), 3);
        EXPECT_EQ(errorOf(split.callAction("declared", {})), "Action `declared` is not implemented.");
        EXPECT_EQ(ZVAnyMap::mapToJson(*shared), ZVAnyMap::mapToJson(schema));
    }

    ActionRegistry registry;
    try {
        // The name is checked inside the shared map as well, with the same message as for a single
        // map.
        registry.registerAction(
            "start", std::make_shared<const ZVAnyMap>(ZVAnyMap{{ACTION_FIELD_NAME, ZVAny("stop")}}), {});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Action name mismatch: expected 'start', got 'stop'");
    }
    EXPECT_FALSE(registry.hasActions());
}
