/*
 * Exercises the process-wide runtime: how it resolves and checks file paths, where it creates
 * output files, and how it limits the bytes the asset directories hold. A fake policy does the
 * path work and records the arguments of its calls, so a test can see both the answer and whether
 * the policy was asked. Which answer is right depends on three settings that the tests combine:
 * the installed policy, the restriction switch and the temporary directory. The last test adds a
 * byte limit from ResourceLimits.
 */
#include <zentrova/objects/ZentrovaRuntime.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/objects/AssetPathPolicy.h>
#include <zentrova/objects/AssetSpace.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The runtime is process-wide: each test leaves the policy, the switch and the temporary directory
// as it found them (nothing in this program starts the SDK).

using namespace zentrova;

namespace {

// Resolves "@a/x" to "/assets/x"; admits paths under /assets and under the extra directory.
class FakeAssetPaths : public AssetPathPolicy {
public:
    Result<std::string> resolvePath(const std::string& path) const override {
        resolved.push_back(path);
        if (path.rfind("@a/", 0) != 0)
            return path;
        // Any ".." in an "@a/" path is refused, even where the result would stay inside:
        // "@a/b/../x" fails just as "@a/../x" does.
        if (path.find("..") != std::string::npos)
            return Error{"Permission denied to resolve path: " + path};
        // Cuts the three characters of "@a/", so "@a/x.wav" becomes "/assets/x.wav".
        return "/assets/" + path.substr(3);
    }

    Result<std::string> checkFilePath(const std::string& path, const std::string& extraDirectory) const override {
        // Path and extra directory go into one string, so a single comparison covers both; without
        // an extra directory the entry ends in " | ".
        checked.push_back(path + " | " + extraDirectory);
        // The slash added to the extra directory keeps siblings out: with "/tmp/z",
        // "/tmp/z/rec.raw" passes and "/tmp/zz/rec.raw" does not. Without the emptiness test the
        // prefix would be "/" alone and admit every absolute path.
        if (path.rfind("/assets/", 0) == 0 || (!extraDirectory.empty() && path.rfind(extraDirectory + "/", 0) == 0))
            return path;
        return Error{"Permission denied to use file path: " + path};
    }

    // Output paths under /assets are made in outputDirectory, by their last component.
    ConfinedDirectory openOutputDirectory(const std::string& path, std::string& name) const override {
        // For a path without a slash, npos + 1 wraps to 0 and the whole path becomes the name.
        name = path.substr(path.rfind('/') + 1);
        if (path.rfind("/assets/", 0) != 0 || outputDirectory.empty())
            return ConfinedDirectory();
        return ConfinedDirectory(outputDirectory);
    }

    bool isPathWithinAssetDirectories(const std::string& path) const override {
        return path.rfind("/assets/", 0) == 0;
    }

    AssetSpace& getAssetSpace() const override { return space; }

    mutable std::vector<std::string> resolved;
    mutable std::vector<std::string> checked;
    std::string outputDirectory;
    // Mutable because getAssetSpace() is const but hands out a reference that can be changed.
    mutable AssetSpace space;
};

class ZentrovaRuntimeTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, and also after a failed ASSERT, so the
    // runtime drops its pointer to assets while that object still exists.
    void TearDown() override {
        ZentrovaRuntime::setAssetPathPolicy(nullptr);
        ZentrovaRuntime::setFilePathsRestricted(false);
        ZentrovaRuntime::setTemporaryDirectoryPath("");
    }

    FakeAssetPaths assets;
};

} // namespace

TEST_F(ZentrovaRuntimeTest, BeforeStartUpPathsPassUnchangedUnlessThePolicyIsOn) {
    EXPECT_EQ(ZentrovaRuntime::resolveFilePath("@a/x.wav").value(), "@a/x.wav");
    EXPECT_EQ(ZentrovaRuntime::checkFilePath("/any/x.wav").value(), "/any/x.wav");

    // With the switch on and no policy to ask, the check refuses the path instead of letting it
    // through.
    ZentrovaRuntime::setFilePathsRestricted(true);
    EXPECT_TRUE(ZentrovaRuntime::areFilePathsRestricted());
    EXPECT_EQ(ZentrovaRuntime::checkFilePath("/any/x.wav").error().message,
              "Permission denied to use file path: /any/x.wav");
}

TEST_F(ZentrovaRuntimeTest, AssetPathsResolveThroughTheInstalledPolicy) {
    ZentrovaRuntime::setAssetPathPolicy(&assets);
    EXPECT_EQ(ZentrovaRuntime::resolveFilePath("@a/x.wav").value(), "/assets/x.wav");
    EXPECT_EQ(ZentrovaRuntime::resolveFilePath("/plain/y.wav").value(), "/plain/y.wav");
    EXPECT_TRUE(ZentrovaRuntime::resolveFilePath("@a/../../etc/passwd").isError());

    // With the policy off, the path is resolved (an escape is still refused) but never checked.
    EXPECT_EQ(ZentrovaRuntime::checkFilePath("@a/x.wav").value(), "/assets/x.wav");
    EXPECT_EQ(ZentrovaRuntime::checkFilePath("/plain/y.wav").value(), "/plain/y.wav");
    EXPECT_TRUE(ZentrovaRuntime::checkFilePath("@a/../z.wav").isError());
    // The empty record shows that the three calls above used the policy to resolve and not to
    // check.
    EXPECT_TRUE(assets.checked.empty());
}

TEST_F(ZentrovaRuntimeTest, ThePolicyAdmitsTheTemporaryDirectoryOnlyForTemporaryFiles) {
    ZentrovaRuntime::setAssetPathPolicy(&assets);
    ZentrovaRuntime::setTemporaryDirectoryPath("/tmp/z");
    ZentrovaRuntime::setFilePathsRestricted(true);

    EXPECT_EQ(ZentrovaRuntime::checkFilePath("@a/x.wav").value(), "/assets/x.wav");
    // This path and the one in the next call are the same; the second argument alone makes the
    // runtime pass "/tmp/z" as the extra directory.
    EXPECT_EQ(ZentrovaRuntime::checkFilePath("/tmp/z/rec.raw").error().message,
              "Permission denied to use file path: /tmp/z/rec.raw");
    EXPECT_EQ(ZentrovaRuntime::checkFilePath("/tmp/z/rec.raw", true).value(), "/tmp/z/rec.raw");
    EXPECT_TRUE(ZentrovaRuntime::checkFilePath("/etc/passwd", true).isError());
    // The recorded path is already "/assets/x.wav", so resolving comes before checking.
    EXPECT_EQ(assets.checked.front(), "/assets/x.wav | ");
    EXPECT_EQ(assets.checked.back(), "/etc/passwd | /tmp/z");
}

TEST_F(ZentrovaRuntimeTest, OutputFilesGoWhereThePolicySaysWhileItIsOn) {
    test::ScratchDirectory dir;
    std::filesystem::create_directory(dir / "out");
    // The array has five bytes with its terminator; writing 4 keeps the zero out of the file.
    const char bytes[] = "RIFF";
    // Off: the path as it stands.
    EXPECT_TRUE(ZentrovaRuntime::writeOutputFile(dir / "plain.wav", bytes, 4));
    EXPECT_EQ(test::readAll(dir / "plain.wav"), "RIFF");
    // On without a policy: nowhere.
    ZentrovaRuntime::setFilePathsRestricted(true);
    EXPECT_FALSE(ZentrovaRuntime::createOutputFile(dir / "refused.wav").isOpen());
    // On with one: in the directory the policy opens, never at the text of the path.
    assets.outputDirectory = dir / "out";
    ZentrovaRuntime::setAssetPathPolicy(&assets);
    EXPECT_TRUE(ZentrovaRuntime::writeOutputFile("/assets/take.wav", bytes, 4));
    EXPECT_EQ(test::readAll(dir / "out/take.wav"), "RIFF");
    // plain.wav was written to this same directory above, so it is the policy and not the file
    // system that refuses here.
    EXPECT_FALSE(ZentrovaRuntime::writeOutputFile(dir / "outside.wav", bytes, 4));
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.wav"));
}

TEST_F(ZentrovaRuntimeTest, KeepsTheTemporaryDirectory) {
    // Holds after other tests too, because TearDown() sets the path back to empty.
    EXPECT_EQ(ZentrovaRuntime::getTemporaryDirectoryPath(), "");
    ZentrovaRuntime::setTemporaryDirectoryPath("/tmp/z");
    EXPECT_EQ(ZentrovaRuntime::getTemporaryDirectoryPath(), "/tmp/z");
}

TEST_F(ZentrovaRuntimeTest, OneLimitHoldsWhatTheAssetDirectoriesStoreTogether) {
    ZentrovaRuntime::setAssetPathPolicy(&assets);
    test::ScratchDirectory held;
    // The stream is a temporary that closes at the end of the statement, so all 900 bytes are in
    // the file before settle() is given its path.
    std::ofstream(held / "held.bin", std::ios::binary) << std::string(900, 'h');
    assets.space.settle(0, held / "held.bin");
    ASSERT_EQ(assets.space.getStoredBytes(), 900u);
    EXPECT_FALSE(ZentrovaRuntime::checkAssetSpace(1u << 30).has_value());
    ResourceLimits::Settings limits;
    limits.maxOutputBytes = 1000;
    ResourceLimits::set(limits);
    // With 900 bytes stored and a limit of 1000, 100 more just fit and 101 do not. An empty path
    // list counts as the asset directories, and one path inside them is enough for the limit to
    // apply. The last row guards against overflow: 900 added to the largest uint64_t wraps to 899,
    // which a plain comparison of the sum would let through.
    struct Case {
        uint64_t moreBytes;
        std::vector<std::string> paths;
        bool refused;
    };
    const Case cases[] = {
        {100, {}, false},
        {101, {}, true},
        {101, {"/assets/take.wav"}, true},
        {101, {"/elsewhere/take.wav", "/assets/take.wav"}, true},
        {101, {"/elsewhere/take.wav"}, false},
        {~uint64_t(0), {}, true},
    };
    for (const Case& c : cases) {
        const std::optional<Error> refusal = ZentrovaRuntime::checkAssetSpace(c.moreBytes, c.paths);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.moreBytes;
    }
    EXPECT_EQ(ZentrovaRuntime::checkAssetSpace(101)->message,
              "A total of 1001 bytes in the asset directories (@system, @user, @output) exceeds the limit of 1000 "
              "bytes (setting maxOutputBytes)");

    // A whole output file that would pass it is not written, and says why.
    test::ScratchDirectory dir;
    std::filesystem::create_directory(dir / "out");
    assets.outputDirectory = dir / "out";
    ZentrovaRuntime::setFilePathsRestricted(true);
    const std::string bytes(101, 'x');
    // Takes out any refusal noted earlier, so the one read after the write belongs to that write.
    ResourceLimits::takeRefusal();
    EXPECT_FALSE(ZentrovaRuntime::writeOutputFile("/assets/take.wav", bytes.data(), bytes.size()));
    EXPECT_NE(ResourceLimits::takeRefusal().find("(setting maxOutputBytes)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/take.wav"));
    // 900 + 100 is exactly the limit, so the same path is written once the size fits.
    EXPECT_TRUE(ZentrovaRuntime::writeOutputFile("/assets/take.wav", bytes.data(), 100));
    // TearDown() does not touch the limits, so they are put back here. The test's one ASSERT comes
    // before they are changed and so cannot skip this line.
    ResourceLimits::set({});
}
