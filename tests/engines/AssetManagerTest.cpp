/*
 * Exercises AssetManager against a real directory tree: path resolution, containment, upload,
 * download, listing, deletion and the shared storage limit. The fixture gives each test a fresh
 * scratch directory and a victim file outside the asset directories. Parameters go in as a
 * ZVAnyMap, the answer comes back as a Result, and the tests compare error texts and the files on
 * disk. Several tests of refusals take a snapshot first and compare it afterwards.
 */
#include <zentrova/engines/AssetManager.h>

#include <zentrova/core/Base64.h>
#include <zentrova/core/ResourceLimits.h>
#include <tests/core/ScratchDirectory.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>

using namespace zentrova;
namespace fs = std::filesystem;

namespace {

// Builds the tree the tests share: system, user and output below assets, and outside beside it as
// the place operations must not reach. Members are initialised in declaration order, so scratch
// must stay first and root before the three directories built from it. manager comes last and is
// therefore destroyed before the scratch directory.
class AssetManagerTest : public ::testing::Test {
protected:
    AssetManagerTest()
        : root(scratch.path() + "/assets"), system(root + "/system"), user(root + "/user"), output(root + "/output"),
          outside(scratch.path() + "/outside") {
        // Just the parent is made here. The three asset directories are left to the AssetManager
        // constructor, which the first test checks; it cannot make them when their parent is
        // missing, as the test with the broken manager shows.
        fs::create_directory(root);
        fs::create_directory(outside);
        victim = scratch.write("outside/victim.txt", "keep me");
        manager = std::make_unique<AssetManager>(system, user, output);
    }

    // Every file and directory below the scratch directory with its contents, to prove that a
    // refused operation changed nothing.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
            const std::string path = entry.path().string();
            // The link test comes first because is_regular_file follows links: a link to
            // victim.txt would otherwise be recorded as a file with its contents, and swapping the
            // link for a copy would go unnoticed. The iterator does not descend into linked
            // directories by default.
            if (entry.is_symlink())
                entries[path] = "link:" + fs::read_symlink(entry.path()).string();
            else if (entry.is_regular_file())
                entries[path] = test::readAll(path);
            else
                entries[path] = "dir";
        }
        return entries;
    }

    static std::string errorOf(const Result<ZVAny>& result) {
        // A success yields a text that matches none of the expected messages, so the comparison
        // fails readably when an operation unexpectedly goes through.
        return result.isError() ? result.error().message : std::string("(success)");
    }

    static ZVAnyMap uploadParams(const std::string& path, const std::string& bytes) {
        // The size is the count of raw bytes, not of the base64 text: "abc" gives 3 although it
        // encodes to four characters. A size that differs from the decoded length is refused, as
        // UploadChecksSizeAndParameters shows.
        return {{"path", path}, {"size", static_cast<unsigned int>(bytes.size())}, {"data", base64::Base64::encode(bytes)}};
    }

    test::ScratchDirectory scratch;
    std::string root, system, user, output, outside, victim;
    std::unique_ptr<AssetManager> manager;
};

} // namespace

TEST_F(AssetManagerTest, CreatesMissingDirectoriesAndRegistersTheThreeAliases) {
    EXPECT_TRUE(fs::is_directory(system));
    EXPECT_TRUE(fs::is_directory(user));
    EXPECT_TRUE(fs::is_directory(output));
    EXPECT_EQ(manager->getResolver().getAliasPath("system"), system);
    EXPECT_EQ(manager->getResolver().getAliasPath("user"), user);
    EXPECT_EQ(manager->getResolver().getAliasPath("output"), output);
}

TEST_F(AssetManagerTest, LogsADirectoryItCannotCreateAndGoesOn) {
    test::CapturingLogDestination log;
    // The directory "missing" does not exist, so system cannot be created in it. The constructor
    // must report this in the log and still return; an exception would fail the test here.
    AssetManager broken(scratch.path() + "/missing/system", user, output);
    EXPECT_TRUE(log.contains("[AssetsManager] Failed to create assets directory at path: " + scratch.path() +
                             "/missing/system"));
}

TEST_F(AssetManagerTest, ResolvesAssetPathsToNormalisedPathsInside) {
    EXPECT_EQ(manager->resolvePath("@output/a.wav").value(), output + "/a.wav");
    EXPECT_EQ(manager->resolvePath("@output").value(), output);
    EXPECT_EQ(manager->resolvePath("@output/").value(), output);
    // Where the path ends up decides, not the route: this one climbs out of user but lands in
    // system, which is an asset directory too.
    EXPECT_EQ(manager->resolvePath("@user/../system/a.wav").value(), system + "/a.wav");
    EXPECT_EQ(manager->resolvePath("@user/./x//y.wav").value(), user + "/x/y.wav");
    // Not asset paths of a known alias: unchanged.
    EXPECT_EQ(manager->resolvePath("@nosuch/a.wav").value(), "@nosuch/a.wav");
    EXPECT_EQ(manager->resolvePath("/etc/passwd").value(), "/etc/passwd");
}

TEST_F(AssetManagerTest, RefusesToResolveAssetPathsThatLeaveTheDirectoriesNamingThemAsTheCallerDid) {
    // The messages reach remote peers: they name asset paths, never where the server keeps them.
    fs::create_symlink(victim, user + "/lnk");
    // The second text is the path expected in the message. A path that normalises to a place under
    // an alias is mapped back to it, so @system/../user/lnk appears as @user/lnk. The first two
    // end outside the three directories, where no alias fits, and the caller's own text is
    // repeated.
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"@user/../../a.wav", "@user/../../a.wav"},
        {"@output/../../outside/victim.txt", "@output/../../outside/victim.txt"},
        {"@user/lnk", "@user/lnk"},
        {"@user/./lnk", "@user/lnk"},
        {"@system/../user/lnk", "@user/lnk"},
    };
    for (const auto& c : cases) {
        const Result<std::string> result = manager->resolvePath(c.path);
        ASSERT_TRUE(result.isError()) << c.path;
        EXPECT_EQ(result.error().message, std::string("Permission denied to resolve path: ") + c.shown);
        EXPECT_EQ(result.error().message.find(scratch.path()), std::string::npos) << c.path;
    }
}

TEST_F(AssetManagerTest, ContainmentFollowsLinksAndRefusesSiblingsWithTheSamePrefix) {
    // output2 begins with the text of output, so a plain prefix comparison would take it for
    // something inside. escape leads out of the asset directories, while inward leads from system
    // into output and so stays within them.
    fs::create_directory(output + "2");
    fs::create_directory_symlink(outside, output + "/escape");
    fs::create_directory(output + "/sub");
    fs::create_directory_symlink(output + "/sub", system + "/inward");

    EXPECT_TRUE(manager->isPathWithinAssetDirectories(output));
    EXPECT_TRUE(manager->isPathWithinAssetDirectories(output + "/new/file.wav"));
    EXPECT_TRUE(manager->isPathWithinAssetDirectories(system + "/inward/a.wav"));
    EXPECT_FALSE(manager->isPathWithinAssetDirectories(output + "2/a.wav"));
    EXPECT_FALSE(manager->isPathWithinAssetDirectories(output + "/escape/victim.txt"));
    EXPECT_FALSE(manager->isPathWithinAssetDirectories(output + "/escape"));
    EXPECT_FALSE(manager->isPathWithinAssetDirectories(root));
    EXPECT_FALSE(manager->isPathWithinAssetDirectories(""));
    EXPECT_FALSE(manager->isPathWithinAssetDirectories("relative/a.wav"));
    // The length 11 keeps the zero byte in the string; without it the literal would stop after
    // "/a". C file functions stop at that byte as well and would see output/a, a different path
    // from the whole string, so it must be refused.
    EXPECT_FALSE(manager->isPathWithinAssetDirectories(output + std::string("/a\0/../../x", 11)));
    EXPECT_FALSE(AssetManager::isPathWithinDirectory(output + "/a.wav", ""));
}

TEST_F(AssetManagerTest, UploadReplacesTheFileWholeAndAnswersNothing) {
    fs::create_directory(user + "/sub");
    struct Case {
        std::string path;
        std::string bytes;
        std::string file; // where the bytes are then
    };
    // The first three cases write one file with 13, 6 and then 17 bytes, so a tail left over from
    // the longer first version would show in the second comparison. The third case gives the
    // absolute path, which is accepted like the alias.
    const Case cases[] = {
        {"@output/take.wav", "first version", output + "/take.wav"},
        {"@output/take.wav", "second", output + "/take.wav"},
        {output + "/take.wav", "the third, longer", output + "/take.wav"},
        {"@user/sub/notes", "a", user + "/sub/notes"},
        {"@user/sub/../sub/notes", "b", user + "/sub/notes"},
    };
    test::CapturingLogDestination log;
    for (const Case& c : cases) {
        const Result<ZVAny> answer = manager->uploadFile(uploadParams(c.path, c.bytes));
        ASSERT_TRUE(answer.isSuccess()) << c.path << ": " << errorOf(answer);
        EXPECT_EQ(answer.value().type(), ZVAnyType::Empty) << c.path;
        EXPECT_EQ(test::readAll(c.file), c.bytes) << c.path;
        EXPECT_TRUE(log.contains("[AssetsManager] Uploaded file to path: " + c.file)) << c.path;
    }
    // Replacing makes a new file with the old one's mode: a private file stays private.
    ASSERT_EQ(::chmod((user + "/sub/notes").c_str(), 0600), 0);
    ASSERT_TRUE(manager->uploadFile(uploadParams("@user/sub/notes", "c")).isSuccess());
    struct stat status {};
    ASSERT_EQ(::stat((user + "/sub/notes").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(test::readAll(user + "/sub/notes"), "c");
    // A directory is never replaced.
    EXPECT_EQ(errorOf(manager->uploadFile(uploadParams("@user/sub", "c"))), "Failed to create file at path: " + user + "/sub");
    EXPECT_TRUE(fs::is_directory(user + "/sub"));
    // No temporary siblings are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(user + "/sub"), fs::directory_iterator()), 1);
}

TEST_F(AssetManagerTest, UploadsAreHeldToOneLimitOverTheThreeDirectories) {
    scratch.write("assets/system/s.bin", std::string(300, 's'));
    fs::create_directory(user + "/deep");
    scratch.write("assets/user/deep/u.bin", std::string(300, 'u'));
    scratch.write("assets/output/o.bin", std::string(300, 'o'));
    // Links are not followed: what they point to is not stored here. Files still being written
    // are scratch, removed at start.
    fs::create_symlink(victim, output + "/victim-link");
    scratch.write("assets/output/.upload-4242-aZ09xY.partial", std::string(50, 'p'));
    // What the directories hold is counted once, when the manager is made.
    manager = std::make_unique<AssetManager>(system, user, output);
    EXPECT_EQ(manager->getStoredBytes(), 900u);

    ResourceLimits::Settings limits;
    limits.maxOutputBytes = 1000;
    ResourceLimits::set(limits);
    const auto before = snapshot();
    for (const char* alias : {"@system", "@user", "@output"}) {
        SCOPED_TRACE(alias);
        // 900 stored bytes plus 101 make 1001, one over the limit. Each alias is tried because the
        // three directories share one total: none has room of its own, although each holds just
        // 300 bytes.
        EXPECT_EQ(errorOf(manager->uploadFile(uploadParams(std::string(alias) + "/big.bin", std::string(101, 'x')))),
                  "A total of 1001 bytes in the asset directories (@system, @user, @output) exceeds the limit of "
                  "1000 bytes (setting maxOutputBytes)");
    }
    EXPECT_EQ(snapshot(), before);
    // 900 + 100 is exactly 1000, which is still admitted; the single byte tried next is not.
    EXPECT_TRUE(manager->uploadFile(uploadParams("@user/fits.bin", std::string(100, 'x'))).isSuccess());
    EXPECT_EQ(manager->getStoredBytes(), 1000u);
    EXPECT_TRUE(manager->uploadFile(uploadParams("@system/one-more.bin", "x")).isError());
    // A replacement is written whole beside the file it replaces, which stays until the rename:
    // at the limit even one of the same size or smaller does not fit beside it, and the refusal
    // says so and what makes room.
    const auto full = snapshot();
    EXPECT_EQ(errorOf(manager->uploadFile(uploadParams("@user/fits.bin", std::string(100, 'y')))),
              "A total of 1100 bytes in the asset directories (@system, @user, @output) exceeds the limit of "
              "1000 bytes (setting maxOutputBytes): the new file is written beside '" + user + "/fits.bin' (100 "
              "bytes), which counts until the new one takes its name; delete it first to make room");
    // Even a smaller file needs room beside the old one: 1000 + 200 is over the limit, although
    // the end result would be 900.
    EXPECT_TRUE(manager->uploadFile(uploadParams("@output/o.bin", std::string(200, 'z'))).isError());
    EXPECT_EQ(snapshot(), full);
    // A delete gives back what the file held; a replacement that then fits beside its file counts
    // by what it leaves in its place.
    EXPECT_TRUE(manager->deleteFile({{"path", "@system/s.bin"}}).isSuccess());
    EXPECT_EQ(manager->getStoredBytes(), 700u);
    // With 700 bytes stored, the 200 new ones bring the peak to 900, and dropping the old 300
    // leaves 600. The same-sized fits.bin then peaks at 700 and settles at 600 again, which leaves
    // room for exactly the 400 bytes that follow.
    EXPECT_TRUE(manager->uploadFile(uploadParams("@output/o.bin", std::string(200, 'z'))).isSuccess());
    EXPECT_TRUE(manager->uploadFile(uploadParams("@user/fits.bin", std::string(100, 'y'))).isSuccess());
    EXPECT_EQ(manager->getStoredBytes(), 600u);
    EXPECT_TRUE(manager->uploadFile(uploadParams("@system/s.bin", std::string(400, 's'))).isSuccess());
    EXPECT_EQ(manager->getStoredBytes(), 1000u);
    // No upload is under way any more, so nothing may still be reserved, whether the uploads above
    // were admitted or refused.
    EXPECT_EQ(manager->getAssetSpace().getReservedBytes(), 0u);
    // The limits are set through a static call, not on the manager, so without this they would
    // carry over to later tests in the same process.
    ResourceLimits::set({});

    // A directory inside another is counted once.
    AssetManager nested(system, user, user + "/deep");
    EXPECT_EQ(nested.getStoredBytes(), 800u);
    AssetManager same(output, output, output);
    EXPECT_EQ(same.getStoredBytes(), 200u);
}

TEST_F(AssetManagerTest, UploadChecksSizeAndParameters) {
    struct Case {
        ZVAnyMap params;
        std::string error;
    };
    const std::string data = base64::Base64::encode(std::string("abc"));
    // The messages show which check answers. The data decodes to 3 bytes, so a size of 0 or
    // 536870913 would not match it either, yet the answer is the refusal of the size itself. A
    // size of 4 gets past that and fails the comparison. In the last case the parent directory is
    // missing, and the upload does not create it.
    const Case cases[] = {
        {{{"size", 3u}, {"data", data}}, "Missing 'path' parameter in uploadFile action."},
        {{{"path", "@output/a"}, {"data", data}}, "Missing 'size' parameter in uploadFile action."},
        {{{"path", "@output/a"}, {"size", 3u}}, "Missing 'data' parameter in uploadFile action."},
        {{{"path", "@output/a"}, {"size", 0u}, {"data", data}},
         "Permission denied to upload file at path: " + output + "/a (size: 0 bytes)"},
        {{{"path", "@output/a"}, {"size", 536870913u}, {"data", data}},
         "Permission denied to upload file at path: " + output + "/a (size: 536870913 bytes)"},
        {{{"path", "@output/a"}, {"size", 4u}, {"data", data}}, "File size does not match expected size."},
        {{{"path", "@output/missing/a"}, {"size", 3u}, {"data", data}},
         "Failed to create file at path: " + output + "/missing/a"},
    };
    const auto before = snapshot();
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(manager->uploadFile(c.params)), c.error) << ZVAnyMap::mapToJson(c.params);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(manager->canUploadFile(output + "/a", AssetManager::MAX_UPLOAD_SIZE));
    EXPECT_FALSE(manager->canUploadFile(output + "/a", AssetManager::MAX_UPLOAD_SIZE + 1));
    // Data that cannot be decoded surfaces as an exception and not as an error Result, so a caller
    // has to be ready for both.
    EXPECT_THROW(manager->uploadFile({{"path", "@output/a"}, {"size", 3u}, {"data", "not base64"}}), std::runtime_error);
}

TEST_F(AssetManagerTest, DownloadAnswersTheFileInfoWithBase64Data) {
    // The zero byte and the control bytes show that contents travel as binary. The explicit length
    // 7 is needed here and in the final comparison, since the literal alone would end after
    // "RIFF".
    scratch.write("assets/output/clip.wav", std::string("RIFF\0\1\2", 7));
    const Result<ZVAny> result = manager->downloadFile({{"path", "@output/clip.wav"}});
    ASSERT_TRUE(result.isSuccess()) << errorOf(result);
    const ZVAnyMap info = ZVAny::convert<ZVAnyMap>(result.value());
    // The answer carries the resolved path on disk, not the alias the caller used.
    EXPECT_EQ(info.get<std::string>("path"), output + "/clip.wav");
    EXPECT_EQ(info.get<std::string>("name"), "clip.wav");
    EXPECT_EQ(info.get<unsigned int>("size"), 7u);
    EXPECT_EQ(info.get<std::string>("mimeType"), "audio/wav");
    const std::vector<uint8_t> bytes = base64::Base64::decode(info.get<std::string>("data"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("RIFF\0\1\2", 7));
}

TEST_F(AssetManagerTest, DownloadRefusesEmptyMissingAndOversizedFiles) {
    scratch.write("assets/output/empty.txt", "");
    const std::string big = scratch.write("assets/output/big.bin", "");
    fs::resize_file(big, AssetManager::MAX_DOWNLOAD_SIZE + 1); // sparse: costs no disk space
    // The messages name the resolved path, whichever way the caller named the file.
    EXPECT_EQ(errorOf(manager->downloadFile({{"path", "@output/empty.txt"}})),
              "File is empty at path: " + output + "/empty.txt");
    EXPECT_EQ(errorOf(manager->downloadFile({{"path", "@output/none.txt"}})),
              "File cannot be read at path: " + output + "/none.txt");
    EXPECT_EQ(errorOf(manager->downloadFile({{"path", "@output/big.bin"}})),
              "File too large to download through JSON-RPC: " + output + "/big.bin");
    EXPECT_EQ(errorOf(manager->downloadFile({{"path", output + "/none.txt"}})),
              "File cannot be read at path: " + output + "/none.txt");
    EXPECT_EQ(errorOf(manager->downloadFile({})), "Missing 'path' parameter in downloadFile action.");
}

TEST_F(AssetManagerTest, ListsRegularFilesDirectlyInsideWithoutData) {
    scratch.write("assets/output/a.wav", "aa");
    scratch.write("assets/output/b.txt", "b");
    fs::create_directory(output + "/sub");
    scratch.write("assets/output/sub/c.wav", "c");
    // An upload being written is no asset; a file that only looks a bit like one is.
    scratch.write("assets/output/.upload-4242-aZ09xY.partial", "part of a body");
    scratch.write("assets/output/.zentrova-4242-3.partial", "part of a render");
    scratch.write("assets/output/.upload-notes.partial", "notes");
    const Result<ZVAny> result = manager->listFiles({{"path", "@output"}});
    ASSERT_TRUE(result.isSuccess()) << errorOf(result);
    const ZVAnyVector files = ZVAny::convert<ZVAnyVector>(result.value());
    std::map<std::string, ZVAnyMap> byName;
    for (size_t i = 0; i < files.size(); ++i) {
        const ZVAnyMap info = ZVAny::convert<ZVAnyMap>(files[i]);
        byName[info.get<std::string>("name")] = info;
    }
    // What remains is a.wav, b.txt and .upload-notes.partial: c.wav lies one level down, and sub
    // is a directory. The check is fatal because operator[] below would insert an empty map for a
    // missing name.
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName.count(".upload-notes.partial"), 1u);
    EXPECT_EQ(byName["a.wav"].get<std::string>("path"), output + "/a.wav");
    EXPECT_EQ(byName["a.wav"].get<unsigned int>("size"), 2u);
    EXPECT_EQ(byName["b.txt"].get<std::string>("mimeType"), "text/plain");
    EXPECT_FALSE(byName["a.wav"].hasKey("data"));

    // A file inside the asset directories fails as a listing, while a directory outside them gets
    // the permission message.
    EXPECT_EQ(errorOf(manager->listFiles({{"path", "@output/a.wav"}})), "Failed to list asset files.");
    EXPECT_EQ(errorOf(manager->listFiles({{"path", outside}})), "Permission denied to list files in directory: " + outside);
    EXPECT_EQ(errorOf(manager->listFiles({})), "Missing 'path' parameter in listFiles action.");
}

TEST_F(AssetManagerTest, DeletesRegularFilesOnly) {
    scratch.write("assets/user/old.wav", "x");
    fs::create_directory(user + "/empty");
    EXPECT_TRUE(manager->deleteFile({{"path", "@user/old.wav"}}).isSuccess());
    EXPECT_FALSE(fs::exists(user + "/old.wav"));
    EXPECT_EQ(errorOf(manager->deleteFile({{"path", "@user/old.wav"}})), "Failed to delete file at path: " + user + "/old.wav");
    // An empty directory is the telling case, since a plain remove() would delete it.
    EXPECT_EQ(errorOf(manager->deleteFile({{"path", "@user/empty"}})), "Failed to delete file at path: " + user + "/empty");
    EXPECT_TRUE(fs::is_directory(user + "/empty"));
    EXPECT_EQ(errorOf(manager->deleteFile({})), "Missing 'path' parameter in deleteFile action.");
}

TEST_F(AssetManagerTest, HostilePathsAreRefusedWithNothingChangedOnDisk) {
    fs::create_symlink(victim, output + "/link.txt");
    fs::create_directory_symlink(outside, output + "/escape");
    struct Case {
        std::string path;
        std::string resolved; // as the messages name it
    };
    // The second text is the normalised path. Two steps up from assets/output reach the scratch
    // directory, so the first case names etc/passwd below it; in the second the climb ends at the
    // file system root, where further steps change nothing. Links are named by their own path, not
    // by their target.
    const Case cases[] = {
        {"@output/../../etc/passwd", scratch.path() + "/etc/passwd"},
        {"@output/../../../../../../../../../../etc/passwd", "/etc/passwd"},
        {"@output/../../outside/victim.txt", victim},
        {"@output/link.txt", output + "/link.txt"},
        {"@output/escape/victim.txt", output + "/escape/victim.txt"},
        {"@output/escape/../escape/victim.txt", output + "/escape/victim.txt"},
        {victim, victim},
        {"/etc/passwd", "/etc/passwd"},
        {"", ""},
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(errorOf(manager->deleteFile({{"path", c.path}})), "Permission denied to delete file at path: " + c.resolved);
        EXPECT_EQ(errorOf(manager->downloadFile({{"path", c.path}})),
                  "Permission denied to download file at path: " + c.resolved);
        EXPECT_EQ(errorOf(manager->uploadFile(uploadParams(c.path, "evil"))),
                  "Permission denied to upload file at path: " + c.resolved + " (size: 4 bytes)");
        EXPECT_EQ(errorOf(manager->listFiles({{"path", c.path}})),
                  "Permission denied to list files in directory: " + c.resolved);
    }
    // The alias roots are inside but are directories: never deleted, read or replaced.
    for (const char* alias : {"@output", "@system", "@user/"}) {
        SCOPED_TRACE(alias);
        EXPECT_TRUE(manager->deleteFile({{"path", alias}}).isError());
        EXPECT_TRUE(manager->downloadFile({{"path", alias}}).isError());
        EXPECT_TRUE(manager->uploadFile(uploadParams(alias, "evil")).isError());
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(AssetManagerTest, UploadReplacesADanglingLinkWithoutWritingThroughIt) {
    // The target is outside and does not exist. Opening dangling.txt for writing in the ordinary
    // way would follow the link and create it there, whereas renaming a finished file into place
    // replaces the link itself. A link to an existing file outside is refused instead, as the
    // link.txt case of the hostile paths shows.
    const std::string target = outside + "/created-through-link.txt";
    fs::create_symlink(target, output + "/dangling.txt");
    const Result<ZVAny> answer = manager->uploadFile(uploadParams("@output/dangling.txt", "data"));
    ASSERT_TRUE(answer.isSuccess()) << errorOf(answer);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::is_symlink(output + "/dangling.txt"));
    EXPECT_EQ(test::readAll(output + "/dangling.txt"), "data");
}

TEST_F(AssetManagerTest, FilesStillBeingWrittenAreRefusedByEveryAction) {
    // An upload's and a render's private files, and a folder below one: what HTTP does not serve,
    // JSON-RPC does not read, delete, replace, resolve or list either. A name that only looks
    // like one is an asset.
    const std::string upload = scratch.write("assets/user/.upload-4242-aZ09xY.partial", "part of a body");
    const std::string render = scratch.write("assets/output/.zentrova-4242-3.partial", "part of a render");
    scratch.write("assets/user/.upload-notes.partial", "notes");
    const auto before = snapshot();
    struct Case {
        std::string path;
        std::string resolved;
    };
    // The reserved name is tried as an alias path and as an absolute one, so that neither spelling
    // gets past the rule. In the last case it is a parent component and not the final name, which
    // must count too.
    const Case cases[] = {
        {"@user/.upload-4242-aZ09xY.partial", upload},
        {upload, upload},
        {"@output/.zentrova-4242-3.partial", render},
        {"@output/.zentrova-4242-3.partial/inner", render + "/inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Download and delete answer with the same texts as for a missing file. The upload gives
        // the reason, which tells the caller to pick another name.
        EXPECT_EQ(errorOf(manager->downloadFile({{"path", c.path}})), "File cannot be read at path: " + c.resolved);
        EXPECT_EQ(errorOf(manager->deleteFile({{"path", c.path}})), "Failed to delete file at path: " + c.resolved);
        EXPECT_EQ(errorOf(manager->uploadFile(uploadParams(c.path, "evil"))),
                  "Permission denied to upload file at path: " + c.resolved +
                      " (size: 4 bytes): names of the form .upload-<pid>-XXXXXX.partial and "
                      ".zentrova-<pid>-<n>.partial are reserved for files being written");
        EXPECT_EQ(errorOf(manager->listFiles({{"path", c.path}})), "Failed to list asset files.");
        EXPECT_FALSE(manager->isPathWithinAssetDirectories(c.resolved));
        EXPECT_TRUE(manager->checkFilePath(c.path, "").isError());
    }
    EXPECT_TRUE(manager->resolvePath("@user/.upload-4242-aZ09xY.partial").isError());
    EXPECT_EQ(snapshot(), before);
    // These come after the snapshot comparison because the delete changes the disk, and the
    // download goes first because it needs the file.
    EXPECT_TRUE(manager->downloadFile({{"path", "@user/.upload-notes.partial"}}).isSuccess());
    EXPECT_TRUE(manager->deleteFile({{"path", "@user/.upload-notes.partial"}}).isSuccess());
}

TEST_F(AssetManagerTest, FilePathCheckAdmitsAssetsAndTheExtraDirectoryOnly) {
    const std::string temporary = scratch.path() + "/tmp";
    fs::create_directory(temporary);
    EXPECT_EQ(manager->checkFilePath("@output/a.wav", "").value(), output + "/a.wav");
    EXPECT_EQ(manager->checkFilePath(user + "/b.wav", "").value(), user + "/b.wav");
    // The second argument admits one more directory for this call. tmp lies beside assets, so the
    // same rec.raw is accepted with it and refused when it is empty.
    EXPECT_EQ(manager->checkFilePath(temporary + "/rec.raw", temporary).value(), temporary + "/rec.raw");
    EXPECT_EQ(manager->checkFilePath(temporary + "/rec.raw", "").error().message,
              "Permission denied to use file path: " + temporary + "/rec.raw");
    // The path begins with the text of the extra directory but normalises to a place in outside,
    // so comparing it as written would let it through.
    EXPECT_TRUE(manager->checkFilePath(temporary + "/../outside/victim.txt", temporary).isError());
    EXPECT_TRUE(manager->checkFilePath("@output/../../outside/victim.txt", "").isError());
    EXPECT_TRUE(manager->checkFilePath("", temporary).isError());
}
