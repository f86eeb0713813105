/*
 * Exercises ZentrovaObject alone and together with the shared object store: identity, the parent
 * chain, lookup of keys and actions, the built-in actions, and destruction. Widget registers
 * members whose values and handlers come from different places, and the later tests read them back
 * through getValue, setValue and callAction. Refusals are compared as whole error texts taken out
 * with errorOf, so rewording a message breaks a test here. Log checks need their
 * CapturingLogDestination to exist before the calls they observe. The store is one instance for
 * the whole program, so tests that file objects use IDs unlikely to meet those of others.
 */
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/CapturingLogDestination.h"

#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace zentrova;
using zentrova::test::errorOf;

namespace {

// Describes a property that accepts setValue. It carries no value or getter, so the value has to
// come from what the caller registers with it or from a getValue override.
ZVAnyMap writable(const char* type) {
    return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(type)}, {PROPERTY_FIELD_READ_ONLY, ZVAny(false)}};
}

// A subclass in the shape engines and nodes take: it answers "answered" in its own getValue and
// leaves "unanswered" to nobody; it registers an action under a built-in name.
class Widget : public ZentrovaObject {
public:
    Widget() : ZentrovaObject("widget") {
        registerConfiguration("size", ZVAnyMap{{CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)}}, ZVAny(3));
        // Getter and setter both work on level_, so there is no second copy to fall out of step.
        // They capture this, so they must not be called once the widget is gone.
        registerProperty("level", writable(PROPERTY_TYPE_FLOAT), ZVAny([this] { return ZVAny(level_); }),
                         ZVAny([this](const ZVAny& v) { level_ = ZVAny::convert<float>(v); }));
        // No getter or value is passed for this one or the next. "answered" gets its 11 from the
        // override below, while "unanswered" stays without a value and yields an error when read.
        registerProperty("answered", writable(PROPERTY_TYPE_INT));
        registerProperty("unanswered", writable(PROPERTY_TYPE_INT));
        // This handler must never be reached: it returns a string, whereas the test of getState
        // expects a map with the object's state.
        registerAction("getState", ZVAnyMap(),
                       [](const ZVAnyMap&) -> Result<ZVAny> { return makeSuccess(ZVAny("shadowed")); });
        // An empty handler makes the action known but not runnable, so calling it reports "not
        // implemented" instead of "not a valid action".
        registerAction("declared", ZVAnyMap(), ZVAnyActionHandler());
        // Registering an event is what turns hasEvents true; an object without events reports
        // false.
        registerEvent("changed", ZVAnyMap());
    }

    Result<ZVAny> getValue(const std::string& key) override {
        if (key == "answered")
            return makeSuccess(ZVAny(11));
        // All other keys must go on to the base class, or "level", "objectID" and the rest would
        // no longer be readable on a widget.
        return ZentrovaObject::getValue(key);
    }

    float level_ = 0.5f;
};

} // namespace

TEST(ZentrovaObject, AFreshObjectHasItsTypeNoIdentityAndTheCommonMembers) {
    test::CapturingLogDestination log(LogLevel::Warning);
    ZentrovaObject object("thing");
    EXPECT_EQ(ZVAny::convert<std::string>(object.getValue("objectID").value()), "");
    EXPECT_EQ(ZVAny::convert<std::string>(object.getValue("objectType").value()), "thing");
    // True although nothing was registered here, because setProperty is built in.
    EXPECT_TRUE(ZVAny::convert<bool>(object.getValue("hasActions").value()));
    EXPECT_FALSE(ZVAny::convert<bool>(object.getValue("hasEvents").value()));
    EXPECT_FALSE(object.getObjectSubtype().has_value());
    EXPECT_EQ(object.getParentObject(), nullptr);

    // Without an ID and without a parent the URI is empty text and a warning is logged, so the
    // capture has to accept warnings.
    EXPECT_EQ(object.getURI(), "");
    EXPECT_TRUE(log.contains("[ZentrovaObject] URI requested but objectID is not set."));
}

TEST(ZentrovaObject, BuildsItsURIFromTheParentChain) {
    ZentrovaObject root("zentrova"), engine("engine"), graph("graph"), node("node");
    root.setObjectID("zentrova");
    engine.setObjectID("engine1");
    graph.setObjectID("graph1");
    node.setObjectID("node1");
    engine.setParentObject(&root);
    graph.setParentObject(&engine);
    node.setParentObject(&graph);
    EXPECT_EQ(graph.getURI(), "zentrova.engine1.graph1");
    EXPECT_EQ(node.getURI(), "zentrova.engine1.graph1.node1");

    // The empty ID still gets its separator after the parent's URI, hence the trailing dot.
    ZentrovaObject unnamed("node");
    unnamed.setParentObject(&graph);
    EXPECT_EQ(unnamed.getURI(), "zentrova.engine1.graph1.");
}

TEST(ZentrovaObject, RefusesAParentThatWouldCloseACycle) {
    test::CapturingLogDestination log(LogLevel::Error);
    ZentrovaObject a("node"), b("node"), c("node");
    a.setObjectID("a");
    b.setObjectID("b");
    c.setObjectID("c");
    ASSERT_TRUE(b.setParentObject(&a));
    ASSERT_TRUE(c.setParentObject(&b));

    // The chain already runs from c to b to a, so putting a under c would close it. The next line
    // tries the shortest cycle, an object as its own parent.
    EXPECT_FALSE(a.setParentObject(&c));
    EXPECT_FALSE(a.setParentObject(&a));
    EXPECT_EQ(a.getParentObject(), nullptr);
    EXPECT_EQ(c.getURI(), "a.b.c");
    // One error line for each of the two refusals; the accepted calls add none at this level.
    EXPECT_EQ(log.lines().size(), 2u);

    // Detaching c leaves b under a. Putting a under c then gives the chain b, a, c, which ends at
    // c.
    EXPECT_TRUE(c.setParentObject(nullptr));
    EXPECT_TRUE(a.setParentObject(&c)) << "no cycle once c has left the chain";
}

TEST(ZentrovaObject, SettingTheObjectIDConvertsItAndRefusesEmptyOrRootRenames) {
    ZentrovaObject object("node");
    // The integer is converted to text, so 42 becomes the ID "42".
    EXPECT_TRUE(object.setValue("objectID", ZVAny(42)).isSuccess());
    EXPECT_EQ(object.getObjectID(), "42");

    EXPECT_EQ(errorOf(object.setValue("objectID", ZVAny(""))), "Object ID must not be empty.");
    EXPECT_EQ(object.getObjectID(), "42");
    // Listeners read "*" as every object: no object may be called that.
    EXPECT_EQ(errorOf(object.setValue("objectID", ZVAny("*"))),
              "Object ID \"*\" is reserved: event listeners read it as every object.");
    EXPECT_EQ(object.getObjectID(), "42");
    // Just the exact text "*" is reserved; an ID that merely contains the character is accepted.
    EXPECT_TRUE(object.setValue("objectID", ZVAny("a*")).isSuccess());

    ZentrovaObject root("zentrova");
    root.setObjectID("zentrova");
    EXPECT_EQ(errorOf(root.setValue("objectID", ZVAny("other"))),
              "The object ID of the SDK root object cannot be changed.");
    // The setProperty action meets the same refusal as a direct setValue, so it is no way around
    // the rule.
    EXPECT_EQ(errorOf(root.callAction("setProperty", ZVAnyMap{{"name", ZVAny("objectID")}, {"value", ZVAny("x")}})),
              "The object ID of the SDK root object cannot be changed.");
    EXPECT_EQ(root.getObjectID(), "zentrova");
    // Setting the ID the root already has is not a change and succeeds.
    EXPECT_TRUE(root.setValue("objectID", ZVAny("zentrova")).isSuccess());
}

// Lookups by ID answer the first object filed under it, so a rename onto another object's ID would
// hide one of them; creation refuses such IDs for engines, and so does a rename, for any object.
TEST(ZentrovaObject, RenamingOntoAnIDAnotherObjectHasIsRefused) {
    auto& store = ZentrovaObjectStore::getInstance();
    ZentrovaObject root("zentrova");
    root.setObjectID("rename-root");
    ZentrovaObject a("engine");
    a.setObjectID("rename-a");
    ZentrovaObject b("engine");
    b.setObjectID("rename-b");
    // The duplicate check looks among filed objects, so all three must be in the store before the
    // renames are tried.
    for (ZentrovaObject* object : {&root, &a, &b})
        store.addObject(object);

    EXPECT_EQ(errorOf(a.setValue("objectID", ZVAny("rename-b"))), "An object with ID \"rename-b\" already exists.");
    EXPECT_EQ(errorOf(a.callAction("setProperty", ZVAnyMap{{"name", ZVAny("objectID")}, {"value", ZVAny("rename-root")}})),
              "An object with ID \"rename-root\" already exists.");
    EXPECT_EQ(a.getObjectID(), "rename-a");
    EXPECT_EQ(store.findObjectByID("rename-b"), &b);

    EXPECT_TRUE(a.setValue("objectID", ZVAny("rename-a")).isSuccess()) << "its own ID is not another's";
    EXPECT_TRUE(a.setValue("objectID", ZVAny("rename-c")).isSuccess());
    EXPECT_EQ(store.findObjectByID("rename-c"), &a);
    // The old ID is free again once nobody has it.
    EXPECT_TRUE(b.setValue("objectID", ZVAny("rename-a")).isSuccess());
}

TEST(ZentrovaObject, AnswersUnknownKeysAndActionsWithTheirErrors) {
    ZentrovaObject object("node");
    EXPECT_EQ(errorOf(object.getValue("nope")), "Key `nope` is not a valid key.");
    EXPECT_EQ(errorOf(object.setValue("nope", ZVAny(1))), "Key `nope` is not a valid key.");
    // objectType can be read but is no settable key, so it is refused as unknown; hasEvents below
    // is a property and is refused as read-only instead.
    EXPECT_EQ(errorOf(object.setValue("objectType", ZVAny("x"))), "Key `objectType` is not a valid key.");
    // The URI appears in the result of getState, yet getValue does not know it as a key.
    EXPECT_EQ(errorOf(object.getValue("objectURI")), "Key `objectURI` is not a valid key.");
    EXPECT_EQ(errorOf(object.callAction("nope", {})), "Action `nope` is not a valid action.");
    EXPECT_EQ(errorOf(object.setValue("hasEvents", ZVAny(true))), "Property `hasEvents` is read-only.");
}

TEST(ZentrovaObject, SetPropertyGoesThroughTheMostDerivedSetValue) {
    Widget widget;
    // The value arrives as a double and the setter converts it to float; 0.25 is exact in both.
    EXPECT_TRUE(widget.callAction("setProperty", ZVAnyMap{{"name", ZVAny("level")}, {"value", ZVAny(0.25)}})
                    .isSuccess());
    EXPECT_FLOAT_EQ(widget.level_, 0.25f);

    EXPECT_TRUE(widget.callAction("setProperty", ZVAnyMap{{"name", ZVAny("objectID")}, {"value", ZVAny("x")}})
                    .isSuccess());
    EXPECT_EQ(widget.getObjectID(), "x");

    EXPECT_EQ(errorOf(widget.callAction("setProperty", ZVAnyMap{{"name", ZVAny("level")}})),
              "setProperty requires 'name' and 'value' parameters.");
    EXPECT_EQ(errorOf(widget.callAction("setProperty", ZVAnyMap{{"name", ZVAny("bogus")}, {"value", ZVAny(1)}})),
              "Key `bogus` is not a valid key.");
    EXPECT_EQ(errorOf(widget.callAction("declared", {})), "Action `declared` is not implemented.");
}

TEST(ZentrovaObject, GetStateHasExactlyItsKeysAndWinsOverARegisteredAction) {
    Widget widget;
    widget.setObjectID("w1");
    Result<ZVAny> result = widget.callAction("getState", {});
    ASSERT_TRUE(result.isSuccess());
    ZVAnyMap state = ZVAny::convert<ZVAnyMap>(result.value());

    // The seven are objectID, id, objectURI, objectType, objectSubtype, configuration and
    // properties. The subtype is present even while unset, with an empty value.
    EXPECT_EQ(state.size(), 7u);
    EXPECT_EQ(state.get<std::string>("objectID"), "w1");
    EXPECT_EQ(state.get<std::string>("id"), "w1");
    // Without a parent the URI is just the ID.
    EXPECT_EQ(state.get<std::string>("objectURI"), "w1");
    EXPECT_EQ(state.get<std::string>("objectType"), "widget");
    EXPECT_EQ(state.getAny("objectSubtype").type(), ZVAnyType::Empty);
    EXPECT_EQ(state.get<ZVAnyMap>("configuration").get<int>("size"), 3);

    ZVAnyMap properties = state.get<ZVAnyMap>("properties");
    EXPECT_EQ(properties.get<int>("answered"), 11) << "answered through the value delegate and the override";
    // A property whose value cannot be read is left out of the map and does not make the whole
    // call fail.
    EXPECT_FALSE(properties.hasKey("unanswered"));
    EXPECT_TRUE(properties.get<bool>("hasEvents"));
    EXPECT_FLOAT_EQ(properties.get<float>("level"), 0.5f);

    EXPECT_EQ(errorOf(widget.getValue("unanswered")), "Property `unanswered` does not have a value.");

    widget.setObjectSubtype("Zentrova.Widget");
    // The earlier map is a snapshot, so the state has to be asked for again to show the new
    // subtype.
    state = ZVAny::convert<ZVAnyMap>(widget.callAction("getState", {}).value());
    EXPECT_EQ(state.get<std::string>("objectSubtype"), "Zentrova.Widget");
}

TEST(ZentrovaObject, ListsItsSchemaThroughTheBuiltInActions) {
    ZentrovaObject plain("node");
    ZVAnyMap actions = ZVAny::convert<ZVAnyMap>(plain.callAction("getActions", {}).value());
    // The listing holds setProperty alone: getState, getActions and the other built-in queries can
    // be called but are not listed.
    ASSERT_EQ(actions.size(), 1u);
    ZVAnyMap setProperty = actions.get<ZVAnyMap>("setProperty");
    EXPECT_EQ(setProperty.get<std::string>(ACTION_FIELD_NAME), "setProperty");
    EXPECT_EQ(setProperty.get<std::string>(ACTION_FIELD_DESCRIPTION), "Sets a property to a new value by name.");
    EXPECT_EQ(setProperty.get<ZVAnyMap>(ACTION_FIELD_PARAMETERS).size(), 2u);
    // Handlers stay out of the listing, as do getters in the property listing below.
    EXPECT_FALSE(setProperty.hasKey(ACTION_FIELD_HANDLER));

    Widget widget;
    ZVAnyMap properties = ZVAny::convert<ZVAnyMap>(widget.callAction("getProperties", {}).value());
    EXPECT_FLOAT_EQ(properties.get<ZVAnyMap>("level").get<float>(PROPERTY_FIELD_VALUE), 0.5f);
    EXPECT_FALSE(properties.get<ZVAnyMap>("level").hasKey(PROPERTY_FIELD_GETTER));
    // Unlike in getState, a property without a value is still listed here with its description,
    // and just the value field is missing.
    EXPECT_FALSE(properties.get<ZVAnyMap>("unanswered").hasKey(PROPERTY_FIELD_VALUE));

    ZVAnyMap configuration = ZVAny::convert<ZVAnyMap>(widget.callAction("getConfiguration", {}).value());
    EXPECT_EQ(configuration.get<ZVAnyMap>("size").get<int>(CONFIGURATION_FIELD_VALUE), 3);

    ZVAnyMap events = ZVAny::convert<ZVAnyMap>(widget.callAction("getEvents", {}).value());
    EXPECT_TRUE(events.hasKey("changed"));
    EXPECT_TRUE(ZVAny::convert<bool>(widget.getValue("hasEvents").value()));
}

TEST(ZentrovaObject, DestructionLogsAndWithdrawsTheObjectAndItsChildren) {
    auto& store = ZentrovaObjectStore::getInstance();
    test::CapturingLogDestination log(LogLevel::Debug);
    // Held by pointer so that the parent can be destroyed while its child still lives; as plain
    // locals declared in this order, the child would go first.
    auto parent = std::make_unique<ZentrovaObject>("engine");
    ZentrovaObject child("graph");
    parent->setObjectID("destructionParent");
    child.setObjectID("destructionChild");
    child.setParentObject(parent.get());
    store.addObject(parent.get());
    store.addObject(&child);

    parent.reset();
    EXPECT_FALSE(store.findObjectByID("destructionParent"));
    // The child is still alive, but withdrawing the parent takes its descendants out of the store
    // with it.
    EXPECT_FALSE(store.findObjectByID("destructionChild"));
    EXPECT_TRUE(log.contains("[ZentrovaObject] Destructing engine object with ID: destructionParent"));
    EXPECT_TRUE(log.contains("[ZentrovaObject] Destructed object with ID: destructionParent"));
    // The child outlives its parent here, so the link is cleared before the child's own destructor
    // runs.
    child.setParentObject(nullptr);
}
