#include <zentrova/platform/apple/host/ApplePlatformInfoProvider.h>
#include <zentrova/platform/apple/host/ZVZentrovaSDK.h>

#include <zentrova/core/PlatformInfo.h>
#include <zentrova/engines/ZentrovaSDK.h>

#include <tests/core/ScratchDirectory.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

// This program starts the SDK once, in the one test that looks at it before and after.

namespace zentrova {
namespace {

// The temporary directory is made under $TMPDIR: point it at a scratch base before anything asks.
test::ScratchDirectory& scratchBase() {
    static test::ScratchDirectory base;
    static const bool pointed = ::setenv("TMPDIR", base.path().c_str(), 1) == 0;
    EXPECT_TRUE(pointed);
    return base;
}

TEST(ZVZentrovaSDK, ReadsTheSettingsBeforeAndAfterStartUpAndSurvivesASecondStart) {
    scratchBase();
    EXPECT_EQ(ZVZentrovaSDK::versionName(), "1.0.0");
    EXPECT_EQ(ZVZentrovaSDK::buildNumber(), 1);
    EXPECT_EQ(ZVZentrovaSDK::appID(), "");
    EXPECT_EQ(ZVZentrovaSDK::appSecret(), "");
    EXPECT_EQ(ZVZentrovaSDK::apiUrl(), ZENTROVA_DEFAULT_API_URL);
    ASSERT_FALSE(ZentrovaSDK::isInitialized());

    test::CapturingLogDestination log;
    ZVZentrovaSDK::initializeWithAppID("app-7", "s3cret");
    ASSERT_TRUE(ZentrovaSDK::isInitialized());
    EXPECT_EQ(ZVZentrovaSDK::appID(), "app-7");
    EXPECT_EQ(ZVZentrovaSDK::appSecret(), "s3cret");

    ZVZentrovaSDK::initializeWithAppID("other", "other"); // refused, logged, and the process goes on
    EXPECT_TRUE(log.contains("[ZentrovaSDK] Initialization failed: ZentrovaSDK has already been initialized."));
    EXPECT_EQ(ZVZentrovaSDK::appID(), "app-7");
    EXPECT_EQ(ZVZentrovaSDK::versionName(), "1.0.0");
    EXPECT_EQ(ZVZentrovaSDK::buildNumber(), 1);

}

TEST(ApplePlatformInfoProvider, KeepsOnePrivateTemporaryDirectory) {
    const std::string base = scratchBase().path();
    ApplePlatformInfoProvider* provider = ApplePlatformInfoProvider::getInstance();
    EXPECT_EQ(provider, ApplePlatformInfoProvider::getInstance());
    const char* first = provider->getTemporaryDirectoryPath();
    EXPECT_EQ(first, provider->getTemporaryDirectoryPath());
    const std::string path = first;
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u); // nobody else may list or plant files in it
    EXPECT_EQ(provider->getResourceDirectoryPath(), "");
}

} // namespace
} // namespace zentrova
