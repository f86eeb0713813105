/*
 * Checks which directories the platform facts report, and which names resolve to files in the
 * resource directory. The order of the tests matters: the first needs a program with no provider
 * yet, and the others share the one that TestPlatformProvider::installed() returns. As a later
 * provider does not replace it, the tests steer results by changing that shared object's fields.
 */
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/PlatformInfo.h>

#include "ScratchDirectory.h"
#include "TestPlatformProvider.h"

#include <gtest/gtest.h>

namespace zentrova {
namespace {

using filesystem::FileSystem;
using filesystem::getAbsoluteFilePathForFileInMainBundle;
using test::ScratchDirectory;
using test::TestPlatformProvider;

// Runs before any test of this program installs a provider: gtest keeps declaration order.
TEST(PlatformInfo, WithoutAProviderThereAreNoFacts) {
    EXPECT_EQ(PlatformInfo::getTemporaryDirectoryPath(), "");
    EXPECT_EQ(PlatformInfo::getResourceDirectoryPath(), "");
    EXPECT_EQ(getAbsoluteFilePathForFileInMainBundle("tone.wav"), "");
}

TEST(PlatformInfo, TheFirstProviderStays) {
    TestPlatformProvider& first = TestPlatformProvider::installed();
    TestPlatformProvider second;
    second.temporary = "/second";
    // Neither another provider nor null displaces the first. `second` lives only as long as this
    // test, so a pointer kept to it would dangle in the tests that follow.
    PlatformInfo::setProvider(&second);
    PlatformInfo::setProvider(nullptr);
    EXPECT_EQ(PlatformInfo::getTemporaryDirectoryPath(), first.temporary);
}

TEST(PlatformInfo, ResourcesResolveOnlyAsPlainNamesInsideTheResourceDirectory) {
    ScratchDirectory dir;
    ASSERT_TRUE(FileSystem::createDirectory(dir / "resources"));
    ASSERT_TRUE(FileSystem::createDirectory(dir / "resources/sub"));
    dir.write("resources/tone.wav", "x");
    dir.write("resources/sub/nested.wav", "x");
    dir.write("resources/a..b", "x");
    // This file exists, so "../outside.wav" must be turned down for its form and not because
    // nothing is there.
    dir.write("outside.wav", "x");

    TestPlatformProvider& provider = TestPlatformProvider::installed();
    provider.resources = dir / "resources";
    const std::string base = dir / "resources/";

    const std::pair<std::string, std::string> cases[] = {
        {"tone.wav", base + "tone.wav"},
        {"a..b", base + "a..b"},
        {"missing.wav", ""},
        {"../outside.wav", ""},
        {"sub/nested.wav", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"/etc/passwd", ""},
        {std::string("tone.wav\0.x", 11), ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(getAbsoluteFilePathForFileInMainBundle(name), expected) << name;

    EXPECT_EQ(FileSystem::getAbsoluteFilePath("tone.wav"), base + "tone.wav");
    EXPECT_EQ(FileSystem::getAbsoluteFilePath("x.wav"), "");

    provider.resources = base; // a trailing slash is not doubled
    EXPECT_EQ(getAbsoluteFilePathForFileInMainBundle("tone.wav"), base + "tone.wav");

    // With no resource directory the answer is empty, not "/tone.wav" at the root.
    provider.resources.clear();
    EXPECT_EQ(getAbsoluteFilePathForFileInMainBundle("tone.wav"), "");
}

} // namespace
} // namespace zentrova
