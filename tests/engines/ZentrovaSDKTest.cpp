/*
 * Checks the SDK singleton in its two roles: root of the object tree, found in the object store
 * under its own ID, and holder of process-wide settings read through static getters. Tests in one
 * process share that instance and its settings. The tests of the initialised flag and of the
 * temporary directory therefore run their bodies only where test::inFreshProcess() answers true.
 */
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <tests/support/FreshProcess.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace zentrova;

TEST(ZentrovaSDK, IsTheParentlessRootFiledUnderItsID) {
    ZentrovaSDK& sdk = ZentrovaSDK::getInstance();
    EXPECT_EQ(&sdk, &ZentrovaSDK::getInstance());
    EXPECT_EQ(sdk.getObjectID(), "zentrova");
    EXPECT_EQ(sdk.getObjectType(), "zentrova");
    EXPECT_EQ(sdk.getParentObject(), nullptr);
    EXPECT_FALSE(sdk.getObjectSubtype().has_value());
    EXPECT_EQ(sdk.getURI(), "zentrova");
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByURI("zentrova").value_or(nullptr), &sdk);
}

TEST(ZentrovaSDK, ChildrenAddressedBelowTheRoot) {
    ZentrovaObject engine("engine");
    engine.setObjectID("engine1");
    engine.setParentObject(&ZentrovaSDK::getInstance());
    ZentrovaObjectStore::getInstance().addObject(&engine);
    // The URI joins the parent's URI and the object's own ID with a dot, so "zentrova" and
    // "engine1" give "zentrova.engine1".
    EXPECT_EQ(engine.getURI(), "zentrova.engine1");
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByURI("zentrova.engine1").value_or(nullptr), &engine);
}

TEST(ZentrovaSDK, KeepsItsIDAgainstRenaming) {
    EXPECT_TRUE(ZentrovaSDK::getInstance().setValue("objectID", ZVAny("other")).isError());
    EXPECT_EQ(ZentrovaSDK::getInstance().getObjectID(), "zentrova");
}

TEST(ZentrovaSDK, StartsUninitialisedUntilMarked) {
    if (!test::inFreshProcess())
        return;
    // This must be read before the marking below, which changes state shared by the whole process.
    EXPECT_FALSE(ZentrovaSDK::isInitialized());
    ZentrovaSDK::markInitializedForTesting();
    EXPECT_TRUE(ZentrovaSDK::isInitialized());
}

TEST(ZentrovaSDK, AnswersItsFixedFactsAndSettings) {
    EXPECT_EQ(ZentrovaSDK::getVersionName(), "1.0.0");
    EXPECT_EQ(ZentrovaSDK::getBuildNumber(), 1u);
    EXPECT_EQ(ZentrovaSDK::getMaxNumberOfFrames(), 48000u);
    EXPECT_EQ(ZentrovaSDK::getAppID(), "");
    EXPECT_EQ(ZentrovaSDK::getAppSecret(), "");
    EXPECT_EQ(ZentrovaSDK::getAPIUrl(), ZENTROVA_DEFAULT_API_URL);
    ZentrovaSDK::setHostAppVersion("2.3 (45)");
    EXPECT_EQ(ZentrovaSDK::getHostAppVersion(), "2.3 (45)");
}

TEST(ZentrovaSDK, TemporaryDirectoryIsCreatedOneLevelDeepAndStoredEvenWhenThatFails) {
    if (!test::inFreshProcess())
        return;
    namespace fs = std::filesystem;
    // The process ID in the name keeps test processes running at the same time out of each other's
    // directories.
    const fs::path base = fs::temp_directory_path() / ("zentrova-sdk-test-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directory(base);

    const fs::path created = base / "tmp";
    ZentrovaSDK::getInstance().setTemporaryDirectoryPath(created.string());
    EXPECT_TRUE(fs::is_directory(created));
    EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), created.string());

    // Neither "missing" nor "tmp" exists, and the setter creates just the last level, so creation
    // fails here while the path is still stored.
    const fs::path tooDeep = base / "missing" / "tmp";
    ZentrovaSDK::getInstance().setTemporaryDirectoryPath(tooDeep.string());
    EXPECT_FALSE(fs::exists(tooDeep));
    EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), tooDeep.string());

    fs::remove_all(base);
}
