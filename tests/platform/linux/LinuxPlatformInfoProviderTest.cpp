#include <zentrova/core/FileSystem.h>
#include <zentrova/core/PlatformInfo.h>
#include <zentrova/platform/linux/LinuxPlatformInfoProvider.h>

#include "../../core/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace zentrova {
namespace {

using test::ScratchDirectory;

// The provider reads $TMPDIR once, when it is first built: every test points it at a scratch base
// first, so no run leaves directories behind in the shared temporary directory.
class LinuxPlatformInfoProviderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const char* old = std::getenv("TMPDIR"))
            oldTmpdir_ = new std::string(old);
        base_ = new ScratchDirectory();
        ::setenv("TMPDIR", base_->path().c_str(), 1);
    }
    // TMPDIR goes back to what it was: the scratch base is removed here, and later tests of the
    // program make their own temporary directories under TMPDIR.
    static void TearDownTestSuite() {
        if (oldTmpdir_ != nullptr)
            ::setenv("TMPDIR", oldTmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        delete oldTmpdir_;
        oldTmpdir_ = nullptr;
        delete base_;
        base_ = nullptr;
    }
    static ScratchDirectory* base_;
    static std::string* oldTmpdir_;
};

ScratchDirectory* LinuxPlatformInfoProviderTest::base_ = nullptr;
std::string* LinuxPlatformInfoProviderTest::oldTmpdir_ = nullptr;

TEST_F(LinuxPlatformInfoProviderTest, MakesAPrivateTemporaryDirectoryUnderTMPDIR) {
    const std::string temporary = LinuxPlatformInfoProvider::getInstance()->getTemporaryDirectoryPath();

    EXPECT_EQ(temporary.rfind(base_->path() + "/zentrova-", 0), 0u) << temporary;
    struct stat status {};
    ASSERT_EQ(::stat(temporary.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u); // nobody else may list or plant files in it
    EXPECT_EQ(status.st_uid, ::geteuid());
}

TEST_F(LinuxPlatformInfoProviderTest, IsOneInstanceWithOneStableDirectory) {
    LinuxPlatformInfoProvider* provider = LinuxPlatformInfoProvider::getInstance();
    EXPECT_EQ(provider, LinuxPlatformInfoProvider::getInstance());
    const char* first = provider->getTemporaryDirectoryPath();
    EXPECT_EQ(first, provider->getTemporaryDirectoryPath());
    EXPECT_NE(std::string(first), "");

    PlatformInfo::setProvider(provider);
    EXPECT_EQ(PlatformInfo::getTemporaryDirectoryPath(), first);
}

TEST_F(LinuxPlatformInfoProviderTest, ResourceDirectoryDrivesTheBundleLookup) {
    ScratchDirectory dir;
    dir.write("click.wav", "x");
    LinuxPlatformInfoProvider* provider = LinuxPlatformInfoProvider::getInstance();
    PlatformInfo::setProvider(provider);

    EXPECT_EQ(provider->getResourceDirectoryPath(), "");
    EXPECT_EQ(filesystem::getAbsoluteFilePathForFileInMainBundle("click.wav"), "");

    provider->setResourceDirectoryPath(dir.path());
    EXPECT_EQ(filesystem::getAbsoluteFilePathForFileInMainBundle("click.wav"), dir / "click.wav");
    EXPECT_EQ(filesystem::FileSystem::getAbsoluteFilePath("click.wav"), dir / "click.wav");
    EXPECT_EQ(filesystem::getAbsoluteFilePathForFileInMainBundle("../click.wav"), "");

    provider->setResourceDirectoryPath("");
    EXPECT_EQ(filesystem::getAbsoluteFilePathForFileInMainBundle("click.wav"), "");
}

} // namespace
} // namespace zentrova
