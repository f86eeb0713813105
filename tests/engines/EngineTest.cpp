/*
 * Checks the engine base class through a subclass that overrides nothing, so the answers come from
 * the base and what it inherits. The first tests each build a fresh engine and drive it by string
 * keys through getValue, setValue and callAction. The last two work on the static type information
 * instead, first on its own and then merged into a concrete engine type by way of the process-wide
 * object registry.
 */
#include <zentrova/engines/Engine.h>

#include <zentrova/objects/ObjectTypeInfoLookup.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

using namespace zentrova;
using zentrova::test::errorOf;

namespace {

// An engine class that answers nothing of its own, as the base sees every engine at first.
class BareEngine : public Engine {
public:
    explicit BareEngine(const std::string& id) : Engine(id) {}
};

} // namespace

TEST(Engine, IsAnEngineObjectWithEmptyEditableTexts) {
    BareEngine engine("engine7");
    EXPECT_EQ(engine.getObjectID(), "engine7");
    EXPECT_EQ(engine.getObjectType(), "engine");
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("title").value()), "");
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("description").value()), "");
    // A number written to a text property is converted on the way in: 5 is read back below as "5".
    ASSERT_TRUE(engine.setValue("title", ZVAny(5)).isSuccess());
    ASSERT_TRUE(engine.setValue("description", ZVAny("Mixes the room")).isSuccess());
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("title").value()), "5");
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("description").value()), "Mixes the room");
    // A map has no text form, and that failure arrives as an exception, not as an error Result.
    EXPECT_THROW(engine.setValue("title", ZVAny(ZVAnyMap{})), std::exception);
}

TEST(Engine, AnswersItsQualifiedTypeOnceTheSubtypeIsSet) {
    BareEngine engine("e");
    // Without a subtype the key still answers, with empty text instead of an error.
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("type").value()), "");
    engine.setObjectSubtype("Zentrova.Manual");
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("type").value()), "Zentrova.Manual");
}

TEST(Engine, StateIsTheObjectStatePlusType) {
    BareEngine engine("e");
    engine.setObjectSubtype("Zentrova.Offline");
    ASSERT_TRUE(engine.setValue("title", ZVAny("T")).isSuccess());
    const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(engine.callAction("getState", {}).value());
    for (const char* key : {"objectID", "objectURI", "objectType", "objectSubtype", "id", "configuration", "properties"})
        EXPECT_TRUE(state.hasKey(key)) << key;
    EXPECT_EQ(state.get<std::string>("type"), "Zentrova.Offline");
    EXPECT_EQ(state.get<std::string>("objectType"), "engine");
    // Editable texts sit in the nested "properties" map, not beside "type" at the top level.
    EXPECT_EQ(state.get<ZVAnyMap>("properties").get<std::string>("title"), "T");
}

TEST(Engine, StartAndStopAreDeclaredButNotImplementedByTheBase) {
    BareEngine engine("e");
    for (const char* action : {"start", "stop"}) {
        const std::string message = errorOf(engine.callAction(action, {}));
        // The message has to name the action, so that a caller can tell which one failed.
        EXPECT_NE(message.find(action), std::string::npos) << message;
        EXPECT_NE(message.find("is not implemented."), std::string::npos) << message;
    }
    EXPECT_TRUE(engine.callAction("process", {}).isError());
}

TEST(Engine, IsRunningOfAnEngineThatDoesNotAnswerItEndsWithoutRecursing) {
    BareEngine engine("e");
    EXPECT_TRUE(engine.getValue("isRunning").isError());
    // The unanswered isRunning is an error by itself, yet it must not fail the whole state.
    EXPECT_TRUE(engine.callAction("getState", {}).isSuccess());
}

TEST(Engine, TypeInformationDeclaresTheEngineWideMembers) {
    const ZVAnyMap info = Engine::getObjectTypeInfo();
    EXPECT_FALSE(info.hasKey("type"));
    EXPECT_EQ(info.get<ZVAnyMap>("configuration").get<ZVAnyMap>("graph").get<std::string>("type"), "object");
    ZVAnyMap title = getObjectProperty(info, "title");
    EXPECT_EQ(title.get<std::string>("type"), "string");
    EXPECT_FALSE(title.get<bool>("readOnly"));
    EXPECT_EQ(title.get<std::string>("default"), "");
    EXPECT_EQ(title.get<std::string>("description"), "The title of the engine.");
    // Changes a local copy, then builds the information again: "string" must still come back,
    // which fails if callers share one mutable map.
    title.set("type", ZVAny("changed"));
    EXPECT_EQ(getObjectProperty(Engine::getObjectTypeInfo(), "title").get<std::string>("type"), "string");
    EXPECT_TRUE(getObjectProperty(info, "isRunning").get<bool>("readOnly"));
    EXPECT_EQ(getObjectAction(info, "stop").get<std::string>("description"), "Stops the engine.");
}

TEST(Engine, EngineTypesInheritTheEngineMembersWhenListed) {
    // Registered here so that the merge can find the base's members without any SDK start-up.
    ZentrovaObjectRegistry::getInstance().setBaseTypeInfoBuilder("Engine", &Engine::getObjectTypeInfo);
    const ZVAnyMap merged = mergeInheritedObjectTypeInfo(
        {{"type", ZVAny("engine")}, {"subtype", ZVAny("Zentrova.Manual")}, {"description", ZVAny("d")}});
    // "description" here is the inherited property, distinct from the type's own description text
    // "d" passed in above.
    for (const char* name : {"graph", "isRunning", "title", "description"})
        EXPECT_EQ(getObjectProperty(merged, name).get<std::string>("inheritedFrom"), "Engine") << name;
    for (const char* name : {"start", "stop"})
        EXPECT_EQ(getObjectAction(merged, name).get<std::string>("inheritedFrom"), "Engine") << name;
}
