/*
 * Checks how the SDK's single instance starts up and what it answers afterwards: directories,
 * value keys, asset actions, engine destruction and the file path policy. The tests drive it
 * through the Zentrova facade, which hands failures back as Results, through ZentrovaSDK directly,
 * and in places through ZentrovaRuntime or JSON-RPC, expecting the same state behind them all.
 * Start-up can succeed once and is not undone, so the order inside a body matters: checks of the
 * state before start-up come ahead of the successful initialize call. The fixture supplies a
 * scratch directory and a configuration pointing into it.
 */
#include <zentrova/engines/ZentrovaSDK.h>

#include <zentrova/core/Base64.h>
#include <zentrova/core/Logger.h>
#include <zentrova/engines/AssetManager.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaRuntime.h>
#include <tests/core/ScratchDirectory.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/FreshProcess.h>
#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// Start-up happens once per process: every test here runs in a process of its own.

using namespace zentrova;
using zentrova::test::errorOf;
namespace fs = std::filesystem;

namespace {

// For results expected to hold a value; expected failures are read with errorOf instead.
std::string text(const Result<ZVAny>& result) {
    return ZVAny::convert<std::string>(result.value());
}

// The temporary directory is only a path string here. Nothing in the fixture creates it, so a test
// that finds it on disk knows the SDK made it.
class ZentrovaSDKStartup : public ::testing::Test {
protected:
    // Builds a new map on each call, so a test can spoil one key in its copy and still pass intact
    // settings later in the same process.
    ZVAnyMap config() const {
        return {{"appID", ZVAny("app-1")}, {"appSecret", ZVAny("s3cret")}, {"tempDirPath", ZVAny(temporary)}};
    }

    test::ScratchDirectory scratch;
    // Must stay below scratch: members are initialised in declaration order, and this initialiser
    // calls scratch.path().
    std::string temporary = scratch.path() + "/tmp";
};

} // namespace

TEST_F(ZentrovaSDKStartup, RunsOnceAndRefusesASecondCall) {
    if (!test::inFreshProcess())
        return;
    // Has to exist before initialize runs, or the start-up message would be logged with nobody
    // capturing it.
    test::CapturingLogDestination log;
    const Result<std::string> first = Zentrova::initialize(config());
    ASSERT_TRUE(first.isSuccess()) << first.error().message;
    // The success value is the same name under which callAction, getValue and setValue address the
    // SDK.
    EXPECT_EQ(first.value(), "zentrova");
    EXPECT_TRUE(ZentrovaSDK::isInitialized());
    EXPECT_TRUE(log.contains("[ZentrovaSDK] Initialized Zentrova SDK"));

    // Carries a different appID on purpose: reading "app-1" back afterwards shows that a refused
    // call leaves the stored settings alone.
    const Result<std::string> second = Zentrova::initialize({{"appID", ZVAny("other")}});
    ASSERT_TRUE(second.isError());
    EXPECT_EQ(second.error().message, "ZentrovaSDK has already been initialized.");
    EXPECT_EQ(ZentrovaSDK::getAppID(), "app-1");
    // An empty map is acceptable configuration for a first start-up, so this refusal comes from
    // the state and not from the arguments.
    EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "initialize", {})), "ZentrovaSDK has already been initialized.");
}

TEST_F(ZentrovaSDKStartup, SetsUpTheTemporaryAndAssetDirectories) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(ZentrovaSDK::getInstance().initialize(config()).isSuccess());
    EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), temporary);
    // With tempDirPath given, the three asset directories exist as soon as initialize returns.
    // Without it they appear only on first need, as the empty configuration test shows.
    for (const char* name : {"system", "user", "output"})
        EXPECT_TRUE(fs::is_directory(temporary + "/" + name)) << name;
    const AssetManager* assets = ZentrovaSDK::getInstance().getAssetManager();
    ASSERT_NE(assets, nullptr);
    EXPECT_EQ(assets->getOutputAssetsDirectory(), temporary + "/output");
}

TEST_F(ZentrovaSDKStartup, AssetDirectoryKeysReplaceTheDefaults) {
    if (!test::inFreshProcess())
        return;
    ZVAnyMap settings = config();
    settings.set("outputAssetsDirPath", ZVAny(scratch.path() + "/renders"));
    ASSERT_TRUE(ZentrovaSDK::getInstance().initialize(settings).isSuccess());
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/renders"));
    // The replaced default must not be created as well. The @output alias follows the new setting,
    // so "@output/a.wav" becomes the scratch path plus "/renders/a.wav", though no such file
    // exists.
    EXPECT_FALSE(fs::exists(temporary + "/output"));
    EXPECT_EQ(text(Zentrova::callAction("zentrova", "resolveFilePath", {{"path", ZVAny("@output/a.wav")}})),
              scratch.path() + "/renders/a.wav");
}

TEST_F(ZentrovaSDKStartup, AnEmptyConfigurationUsesThePlatformTemporaryDirectory) {
    if (!test::inFreshProcess())
        return;
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    // TMPDIR must already point at the scratch directory when the SDK first asks for the
    // platform's temporary directory, otherwise the emptiness checks below would watch the wrong
    // place.
    ASSERT_TRUE(Zentrova::initialize({}).isSuccess());
    // Made when first asked for, the asset directories in it when they are first needed.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    // A path without an alias comes back unchanged and needs no asset directory, so resolving it
    // must leave the scratch directory empty.
    EXPECT_EQ(text(Zentrova::callAction("zentrova", "resolveFilePath", {{"path", ZVAny("/plain/a.wav")}})),
              "/plain/a.wav");
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    const std::string platformTemporary = ZentrovaSDK::getTemporaryDirectoryPath();
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with the scratch path"; anything else gives npos.
    EXPECT_EQ(platformTemporary.rfind(scratch.path(), 0), 0u) << platformTemporary;
    // Asking for the temporary path does not create the asset directories. Resolving an @output
    // path does, which the next checks confirm.
    EXPECT_FALSE(fs::exists(platformTemporary + "/output"));
    // Normalising makes the comparison independent of a trailing slash in the platform path:
    // "/t//output/a.wav" and "/t/output/a.wav" become the same text.
    EXPECT_EQ(text(Zentrova::callAction("zentrova", "resolveFilePath", {{"path", ZVAny("@output/a.wav")}})),
              fs::path(platformTemporary + "/output/a.wav").lexically_normal().string());
    EXPECT_TRUE(fs::is_directory(platformTemporary + "/output"));
    EXPECT_EQ(ZentrovaSDK::getAppID(), "");
}

TEST_F(ZentrovaSDKStartup, AKeyOfTheWrongKindFailsAndLeavesTheSdkUninitialised) {
    if (!test::inFreshProcess())
        return;
    ZVAnyMap settings = config();
    // A nested map cannot be converted to the text this key needs, so reading the setting throws
    // in the middle of start-up.
    settings.set("appSecret", ZVAny(ZVAnyMap{{"nested", ZVAny(1)}}));
    EXPECT_THROW(ZentrovaSDK::getInstance().initialize(settings), std::exception);
    EXPECT_FALSE(ZentrovaSDK::isInitialized());
    // The direct call lets the exception out, while the facade turns the same failure into an
    // error Result that names the offending key.
    const Result<std::string> viaFacade = Zentrova::initialize(settings);
    ASSERT_TRUE(viaFacade.isError());
    EXPECT_NE(viaFacade.error().message.find("appSecret"), std::string::npos) << viaFacade.error().message;
    // Two failed attempts must not use up the one permitted start-up: valid settings still succeed
    // afterwards.
    EXPECT_TRUE(Zentrova::initialize(config()).isSuccess());
}

TEST_F(ZentrovaSDKStartup, ClassLevelStartUpThrowsWithTheReason) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    try {
        // This static form reports failure by throwing. Its message puts a fixed prefix before the
        // reason that the Result form would return.
        ZentrovaSDK::initialize("a", "b");
        // Reached only if the call returns normally. Without it the test would pass although the
        // message was never compared.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "ZentrovaSDK initialization failed: ZentrovaSDK has already been initialized.");
    }
}

TEST_F(ZentrovaSDKStartup, DeinitializeKeepsTheSdkInitialised) {
    if (!test::inFreshProcess())
        return;
    EXPECT_EQ(Zentrova::deinitialize().error().message, "ZentrovaSDK has not been initialized yet.");
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    // Success here resets nothing: the initialised flag and the asset manager remain, so another
    // initialize is still refused.
    EXPECT_TRUE(Zentrova::deinitialize().isSuccess());
    EXPECT_TRUE(ZentrovaSDK::isInitialized());
    EXPECT_TRUE(Zentrova::initialize(config()).isError());
    EXPECT_NE(ZentrovaSDK::getInstance().getAssetManager(), nullptr);
}

TEST_F(ZentrovaSDKStartup, KeepsTheSecretOutOfReachOfValueReads) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "appID")), "app-1");
    // Value reads reject the secret as an invalid key, yet C++ callers can still fetch it through
    // getAppSecret.
    EXPECT_EQ(errorOf(Zentrova::getValue("zentrova", "appSecret")), "Key `appSecret` is not a valid key.");
    EXPECT_EQ(ZentrovaSDK::getAppSecret(), "s3cret");
    const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(Zentrova::callAction("zentrova", "getState", {}).value());
    // Searching the whole state as JSON text would find the secret at whatever depth it was nested
    // and under whatever key.
    EXPECT_EQ(ZVAnyMap::mapToJson(state).find("s3cret"), std::string::npos);
}

TEST_F(ZentrovaSDKStartup, AnswersItsValueKeys) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    EXPECT_TRUE(ZVAny::convert<bool>(Zentrova::getValue("zentrova", "isInitialized").value()));
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "tempDirPath")), temporary);
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "apiURL")), ZENTROVA_DEFAULT_API_URL);
    EXPECT_EQ(ZVAny::convert<unsigned int>(Zentrova::getValue("zentrova", "buildNumber").value()), 1u);
    EXPECT_EQ(ZVAny::convert<unsigned int>(Zentrova::getValue("zentrova", "maxNumberOfFrames").value()), 48000u);
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "androidNativeLibraryDir")), "");
    // The list is empty because this test has created no engine.
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(Zentrova::getValue("zentrova", "engines").value()).size(), 0u);

    ASSERT_TRUE(Zentrova::setValue("zentrova", "hostAppVersion", ZVAny("2.0 (7)")).isSuccess());
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "hostAppVersion")), "2.0 (7)");
    // Reads share the stored text, as long as a peer may have made it: none copies it.
    const ZVAny set(std::string(1 << 20, 'v'));
    // 1 << 20 is 1,048,576 characters. Two separate reads are compared with the value that was
    // set, so the first read must not disturb the stored text.
    ASSERT_TRUE(Zentrova::setValue("zentrova", "hostAppVersion", set).isSuccess());
    const ZVAny read = Zentrova::getValue("zentrova", "hostAppVersion").value();
    EXPECT_EQ(read.asText(), set.asText());
    EXPECT_EQ(Zentrova::getValue("zentrova", "hostAppVersion").value().asText(), set.asText());
    // A number is accepted for this text property and reads back as "2".
    ASSERT_TRUE(Zentrova::setValue("zentrova", "hostAppVersion", ZVAny(2)).isSuccess());
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "hostAppVersion")), "2");
    // Puts the text value back, because the getState check at the end expects "2.0 (7)".
    ASSERT_TRUE(Zentrova::setValue("zentrova", "hostAppVersion", ZVAny("2.0 (7)")).isSuccess());
    // A known key that cannot be written has its own message, which tells callers it exists but is
    // read-only.
    EXPECT_EQ(Zentrova::setValue("zentrova", "appID", ZVAny("x")).error().message, "Property `appID` is read-only.");
    EXPECT_TRUE(Zentrova::setValue("zentrova", "nonsense", ZVAny(1)).isError());

    const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(Zentrova::callAction("zentrova", "getState", {}).value());
    EXPECT_EQ(state.get<ZVAnyMap>("properties").get<std::string>("hostAppVersion"), "2.0 (7)");
    EXPECT_TRUE(state.get<ZVAnyMap>("properties").get<bool>("isInitialized"));
}

TEST_F(ZentrovaSDKStartup, LogLevelAcceptsTheSixNamesOnly) {
    if (!test::inFreshProcess())
        return;
    // The level belongs to the Logger and not to this object, so it is saved here and restored at
    // the end. This test never calls initialize: the logLevel key works before start-up.
    const LogLevel before = Logger::getLogLevel();
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "logLevel")), logLevelToString(before));
    ASSERT_TRUE(Zentrova::setValue("zentrova", "logLevel", ZVAny("trace")).isSuccess());
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "logLevel")), "trace");
    // One unknown name and one valid name in the wrong case: matching is case-sensitive. The read
    // below shows that neither rejected write changed the level from "trace".
    EXPECT_TRUE(Zentrova::setValue("zentrova", "logLevel", ZVAny("verbose")).isError());
    EXPECT_TRUE(Zentrova::setValue("zentrova", "logLevel", ZVAny("TRACE")).isError());
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "logLevel")), "trace");
    Logger::setLogLevel(before);
}

TEST_F(ZentrovaSDKStartup, TemporaryDirectoryCanBeChangedLater) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    const std::string later = scratch.path() + "/later";
    // Writing the key creates the new directory at once.
    ASSERT_TRUE(Zentrova::setValue("zentrova", "tempDirPath", ZVAny(later)).isSuccess());
    EXPECT_TRUE(fs::is_directory(later));
    EXPECT_EQ(text(Zentrova::getValue("zentrova", "tempDirPath")), later);
    // The asset manager keeps the directories chosen at start-up. After this change, output files
    // still go under the old temporary path and not under "/later".
    EXPECT_EQ(ZentrovaSDK::getInstance().getAssetManager()->getOutputAssetsDirectory(), temporary + "/output");
}

TEST_F(ZentrovaSDKStartup, AssetActionsNeedStartUpAndThenReachTheAssetManager) {
    if (!test::inFreshProcess())
        return;
    // The same parameters go to each action. uploadFile gets neither size nor data here, yet it
    // answers with the start-up error, so that check comes before the one on parameters.
    for (const char* action : {"resolveFilePath", "listAssetFiles", "downloadFile", "uploadFile", "deleteFile"})
        EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", action, {{"path", ZVAny("@output/a")}})),
                  "ZentrovaSDK has not been initialized yet.")
            << action;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());

    EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "resolveFilePath", {})), "Missing 'path' parameter.");
    // The size counts decoded bytes: "hello" is 5 bytes, although its Base64 form is 8 characters
    // long.
    const ZVAnyMap upload{{"path", ZVAny("@output/take.txt")}, {"size", ZVAny(5)},
                          {"data", ZVAny(base64::Base64::encode(std::string("hello")))}};
    ASSERT_TRUE(Zentrova::callAction("zentrova", "uploadFile", upload).isSuccess());
    EXPECT_EQ(test::readAll(temporary + "/output/take.txt"), "hello");
    // A second upload replaces the file and, as its type information says, answers nothing.
    const ZVAnyMap again{{"path", ZVAny("@output/take.txt")}, {"size", ZVAny(5)},
                         {"data", ZVAny(base64::Base64::encode(std::string("world")))}};
    const Result<ZVAny> replaced = Zentrova::callAction("zentrova", "uploadFile", again);
    ASSERT_TRUE(replaced.isSuccess());
    EXPECT_EQ(replaced.value().type(), ZVAnyType::Empty);
    EXPECT_EQ(test::readAll(temporary + "/output/take.txt"), "world");
    const ZVAnyMap uploadInfo =
        ZentrovaSDK::getObjectTypeInfo().get<ZVAnyMap>("actions").get<ZVAnyMap>("uploadFile");
    EXPECT_EQ(uploadInfo.get<std::string>("description"), "Uploads a file.");
    EXPECT_FALSE(uploadInfo.hasKey("returnType"));
    const ZVAnyVector files =
        ZVAny::convert<ZVAnyVector>(Zentrova::callAction("zentrova", "listAssetFiles", {{"path", ZVAny("@output")}}).value());
    // Two uploads to one path leave a single entry, because the second replaced the first.
    ASSERT_EQ(files.size(), 1u);
    const ZVAnyMap downloaded = ZVAny::convert<ZVAnyMap>(
        Zentrova::callAction("zentrova", "downloadFile", {{"path", ZVAny("@output/take.txt")}}).value());
    // File content travels as Base64 in both directions, so a download is compared in encoded
    // form.
    EXPECT_EQ(downloaded.get<std::string>("data"), base64::Base64::encode(std::string("world")));
    ASSERT_TRUE(Zentrova::callAction("zentrova", "deleteFile", {{"path", ZVAny("@output/take.txt")}}).isSuccess());
    EXPECT_FALSE(fs::exists(temporary + "/output/take.txt"));
    // The first ".." climbs from output to the temporary directory and the second to its parent,
    // which is outside the asset directories, so the path is refused.
    EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "resolveFilePath", {{"path", ZVAny("@output/../../x")}})),
              "Permission denied to resolve path: @output/../../x");
    // Undecodable data throws inside the asset manager; the facade answers it as an error.
    EXPECT_NE(errorOf(Zentrova::callAction("zentrova", "uploadFile",
                                           {{"path", ZVAny("@output/b")}, {"size", ZVAny(1)}, {"data", ZVAny("!")}}))
                  .find("Could not call action 'uploadFile': Failed to decode Base64 string."),
              std::string::npos);
}

TEST_F(ZentrovaSDKStartup, LoadExtensionIsDeclaredButHasNoHandler) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    // The call fails because no handler is registered for the name; the library path plays no part
    // in the answer.
    EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "loadExtension", {{"libraryPath", ZVAny("/tmp/evil.so")}})),
              "Action `loadExtension` is not a valid action.");
    // getActions lists what can be called, whereas the type information lists what is declared.
    // Only the second contains loadExtension.
    const ZVAnyMap actions = ZVAny::convert<ZVAnyMap>(Zentrova::callAction("zentrova", "getActions", {}).value());
    EXPECT_FALSE(actions.hasKey("loadExtension"));
    EXPECT_TRUE(ZentrovaSDK::getObjectTypeInfo().get<ZVAnyMap>("actions").hasKey("loadExtension"));
}

TEST_F(ZentrovaSDKStartup, ListsItsOwnTypeInformation) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    const ZVAnyVector types = ZVAny::convert<ZVAnyVector>(
        Zentrova::callAction("zentrova", "getObjectTypes", {{"type", ZVAny("zentrova")}}).value());
    ASSERT_EQ(types.size(), 1u);
    const ZVAnyMap info = ZVAny::convert<ZVAnyMap>(types[0]);
    EXPECT_EQ(info.get<std::string>("subtype"), "Zentrova.SDK");
    EXPECT_EQ(info.get<ZVAnyMap>("properties").get<ZVAnyMap>("logLevel").get<std::string>("default"), "info");
    // Inherited actions appear beside the object's own, marked with the type they come from.
    EXPECT_EQ(info.get<ZVAnyMap>("actions").get<ZVAnyMap>("getState").get<std::string>("inheritedFrom"),
              "ZentrovaObject");
}

TEST_F(ZentrovaSDKStartup, DestroyEngineDeletesOnlyEngines) {
    if (!test::inFreshProcess())
        return;
    EXPECT_EQ(Zentrova::destroyEngine("engine1").error().message, "ZentrovaSDK has not been initialized yet.");
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    // A plain object that is a child of the SDK and in the store, but is not an engine. It lives
    // on the stack, so destroyEngine must refuse it and not delete it.
    ZentrovaObject graph("graph");
    graph.setObjectID("graph1");
    graph.setParentObject(&ZentrovaSDK::getInstance());
    ZentrovaObjectStore::getInstance().addObject(&graph);
    EXPECT_EQ(Zentrova::destroyEngine("graph1").error().message, "Could not find engine with ID: graph1");
    // The qualified URI must not get round the engine check that the bare ID fails.
    EXPECT_EQ(Zentrova::destroyEngine("zentrova.graph1").error().message, "Could not find engine with ID: zentrova.graph1");
    EXPECT_TRUE(ZentrovaObjectStore::getInstance().findObjectByURI("graph1").has_value());
    // The number is converted to text and looked up as the ID "7", so the answer is an unknown
    // engine and not a complaint about the type.
    EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "destroyEngine", {{"engineID", ZVAny(7)}})),
              "Could not find engine with ID: 7");
    EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "destroyEngine", {})),
              "Missing 'engineID' parameter in destroyEngine action.");
}

TEST_F(ZentrovaSDKStartup, FilePathPolicyIsOffUntilTurnedOn) {
    if (!test::inFreshProcess())
        return;
    EXPECT_FALSE(ZentrovaSDK::areFilePathsRestricted());
    EXPECT_EQ(ZentrovaSDK::checkFilePath("/anywhere/a.wav").value(), "/anywhere/a.wav");
    // The policy can be turned on before start-up. The path that passed unchanged a moment ago is
    // now refused.
    ZentrovaSDK::setFilePathsRestricted(true);
    EXPECT_EQ(ZentrovaSDK::checkFilePath("/anywhere/a.wav").error().message,
              "Permission denied to use file path: /anywhere/a.wav");
    ZentrovaSDK::setFilePathsRestricted(false);

    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    EXPECT_EQ(ZentrovaSDK::checkFilePath("@user/a.wav").value(), temporary + "/user/a.wav");
    EXPECT_TRUE(ZentrovaSDK::checkFilePath("@user/../../a.wav").isError()); // escapes are refused even when off
    ZentrovaSDK::setFilePathsRestricted(true);
    EXPECT_EQ(ZentrovaSDK::checkFilePath("@user/a.wav").value(), temporary + "/user/a.wav");
    EXPECT_EQ(ZentrovaSDK::checkFilePath(temporary + "/output/b.wav").value(), temporary + "/output/b.wav");
    // This file sits directly in the temporary directory, outside system, user and output. It is
    // refused unless the second argument is true, which admits the temporary directory as well.
    EXPECT_TRUE(ZentrovaSDK::checkFilePath(temporary + "/rec.raw").isError());
    EXPECT_EQ(ZentrovaSDK::checkFilePath(temporary + "/rec.raw", true).value(), temporary + "/rec.raw");
    // The second argument widens the permitted area only as far as the temporary directory.
    EXPECT_TRUE(ZentrovaSDK::checkFilePath("/etc/passwd", true).isError());
    ZentrovaSDK::setFilePathsRestricted(false);
}

// Nodes and media ask the objects-level runtime, not the SDK: both must give the same answers.
TEST_F(ZentrovaSDKStartup, LowerAreasSeeTheSdkStateThroughTheRuntime) {
    if (!test::inFreshProcess())
        return;
    EXPECT_FALSE(ZentrovaRuntime::isInitialized());
    // Before start-up the alias is returned as it stands; once the SDK is initialised, the same
    // call gives the real path under the user directory.
    EXPECT_EQ(ZentrovaRuntime::resolveFilePath("@user/a.wav").value(), "@user/a.wav");

    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    EXPECT_TRUE(ZentrovaRuntime::isInitialized());
    EXPECT_EQ(ZentrovaRuntime::getTemporaryDirectoryPath(), temporary);
    EXPECT_EQ(ZentrovaRuntime::resolveFilePath("@user/a.wav").value(), temporary + "/user/a.wav");
    EXPECT_TRUE(ZentrovaRuntime::resolveFilePath("@user/../../a.wav").isError());

    // Set on the SDK side and read on the runtime side, so a flag kept separately in each would
    // fail here.
    ZentrovaSDK::setFilePathsRestricted(true);
    EXPECT_TRUE(ZentrovaRuntime::areFilePathsRestricted());
    EXPECT_EQ(ZentrovaRuntime::checkFilePath(temporary + "/rec.raw", true).value(), temporary + "/rec.raw");
    EXPECT_TRUE(ZentrovaRuntime::checkFilePath("/etc/passwd").isError());
    ZentrovaSDK::setFilePathsRestricted(false);

    const std::string later = scratch.path() + "/later";
    // Both getters must follow a change made after start-up, not just the value from the
    // configuration.
    ZentrovaSDK::getInstance().setTemporaryDirectoryPath(later);
    EXPECT_EQ(ZentrovaRuntime::getTemporaryDirectoryPath(), later);
    EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), later);
}

TEST_F(ZentrovaSDKStartup, WhilePathsAreRestrictedANewTemporaryDirectoryMustStayInside) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    const AssetManager* assets = ZentrovaSDK::getInstance().getAssetManager();
    ASSERT_NE(assets, nullptr);
    const std::string before = ZentrovaSDK::getTemporaryDirectoryPath();
    ZentrovaJSONRPC rpc;
    // Sends the change as a JSON-RPC command and returns the raw reply. The path is pasted into
    // the JSON unescaped, so it must contain no quotes or backslashes.
    const auto setTemporary = [&rpc](const std::string& path) {
        return rpc.processCommand(R"({"id":1,"method":"setValue","params":{"objectURI":"zentrova",)"
                                  R"("key":"tempDirPath","value":")" +
                                  path + "\"}}");
    };
    // The parent exists while "made" does not, so a missing parent cannot be what prevents the
    // directory from being created.
    fs::create_directory(scratch.path() + "/outside");
    const std::string outside = scratch.path() + "/outside/made";
    ZentrovaSDK::setFilePathsRestricted(true);
    // One target does not exist yet and the other already does; both must be refused.
    for (const std::string& path : {outside, std::string("/etc")}) {
        SCOPED_TRACE(path);
        EXPECT_NE(setTemporary(path).find("Permission denied to resolve path: " + path), std::string::npos);
        EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), before);
        // Passing true admits the temporary directory. If the refused path had been stored after
        // all, a file below it would now be accepted.
        EXPECT_TRUE(ZentrovaSDK::checkFilePath(path + "/passwd", true).isError());
    }
    // The refusal has to come before the directory is created, not after.
    EXPECT_FALSE(fs::exists(outside));

    // Inside the asset directories, or inside the temporary directory itself: taken.
    const std::string inAssets = assets->getUserAssetsDirectory() + "/scratch";
    // The alias is resolved before the path is stored, so the getter returns the real directory
    // and not "@user/scratch".
    EXPECT_EQ(setTemporary("@user/scratch"), R"({"id":1,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), inAssets);
    EXPECT_TRUE(fs::is_directory(inAssets));
    EXPECT_EQ(setTemporary(inAssets + "/deeper"), R"({"id":1,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), inAssets + "/deeper");

    ZentrovaSDK::setFilePathsRestricted(false);
    // The original directory is a parent of the current one and of the user assets, so it lies
    // inside neither. The policy is therefore turned off before going back.
    EXPECT_EQ(setTemporary(before), R"({"id":1,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), before);
}
