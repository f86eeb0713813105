#include <zentrova/objects/AssetSpace.h>
#include <zentrova/objects/AssetSpaceReservation.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zentrova;

namespace {

namespace fs = std::filesystem;

// What `du -b` counts under a directory: each regular file once (hard links too), links not
// followed.
uint64_t onDisk(const std::string& directory) {
    AssetSpace walked({directory});
    uint64_t sum = 0;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (entry.is_regular_file() && !entry.is_symlink())
            sum += entry.file_size() / entry.hard_link_count();
    EXPECT_EQ(walked.getStoredBytes(), sum);
    return sum;
}

// A whole file of `bytes` written beside `path` and renamed over it, as every writer does.
void replace(const std::string& path, std::size_t bytes) {
    const std::string partial = path + ".new";
    std::ofstream(partial, std::ios::binary) << std::string(bytes, 'x');
    fs::rename(partial, path);
}

class AssetSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root / "user");
        replace(root / "user/song.bin", 1000);
        space = std::make_unique<AssetSpace>(std::vector<std::string>{root.path()});
        ASSERT_EQ(space->getStoredBytes(), 1000u);
    }

    test::ScratchDirectory root;
    std::unique_ptr<AssetSpace> space;
};

} // namespace

// One file named twice by one write (the same string, "./", a folder's ".."), or the same file
// written twice, counts once: as much as it holds on the disk.
TEST_F(AssetSpaceTest, AFileNamedTwiceCountsOnce) {
    const std::string names[][2] = {
        {root / "user/f.bin", root / "user/f.bin"},
        {root / "user/f.bin", root / "user/./f.bin"},
        {root / "user/f.bin", root / "user/../user/f.bin"},
        {root / "user/song.bin", root / "user/./song.bin"},
    };
    for (const auto& [first, second] : names) {
        SCOPED_TRACE(second);
        for (int round = 0; round < 3; ++round) {
            AssetSpaceReservation reservation(*space, 0);
            reservation.watch(first);
            reservation.watch(second);
            replace(first, 20000);
            replace(second, 20000 + round);
        }
        EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
    }
}

// Two writes land on one name at the same time, and a delete comes during a write: the account
// holds what the disk holds, whichever order they settle in.
TEST_F(AssetSpaceTest, WritesOnOneNameAndADeleteDuringAWriteCountWhatIsLeft) {
    const std::string path = root / "user/song.bin";
    {
        AssetSpaceReservation first(*space, 0);
        AssetSpaceReservation second(*space, 0);
        first.watch(path);
        second.watch(path);
        replace(path, 5000);
        replace(path, 7000);
        first.finish();
        EXPECT_EQ(space->getStoredBytes(), 7000u);
    }
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
    {
        // Both began on one file; the first is over before the second replaces what it wrote.
        AssetSpaceReservation first(*space, 0);
        AssetSpaceReservation second(*space, 0);
        first.watch(path);
        second.watch(path);
        replace(path, 6000);
        first.finish();
        replace(path, 2000);
    }
    EXPECT_EQ(space->getStoredBytes(), 2000u);
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
    {
        AssetSpaceReservation write(*space, 0);
        write.watch(path);
        {
            AssetSpaceReservation removal(*space, 0);
            removal.watch(path);
            fs::remove(path);
        }
        EXPECT_EQ(space->getStoredBytes(), 0u);
        replace(path, 3000);
    }
    EXPECT_EQ(space->getStoredBytes(), 3000u);
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
    {
        // A delete that lands after the write, settled before it.
        AssetSpaceReservation write(*space, 0);
        write.watch(path);
        replace(path, 4000);
        AssetSpaceReservation removal(*space, 0);
        removal.watch(path);
        fs::remove(path);
        removal.finish();
        write.finish();
    }
    EXPECT_EQ(space->getStoredBytes(), 0u);
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
}

// A file placed under a name that writers keep for their private files is nobody's asset: it is
// never counted, so the sweep of ended runs that removes it takes nothing from the account.
TEST_F(AssetSpaceTest, FilesNamedAsPrivateFilesAreNeverCounted) {
    const std::string partial = root / "user/.upload-1-AAAAA0.partial";
    {
        AssetSpaceReservation reservation(*space, 8000);
        reservation.watch(partial);
        replace(partial, 8000);
        reservation.store(partial, 8000);
    }
    EXPECT_EQ(space->getStoredBytes(), 1000u);
    EXPECT_EQ(space->getReservedBytes(), 0u);
    fs::remove(partial);
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
}

// Files changed outside the account are found by a walk: the difference is answered (and logged)
// and the account takes the walk's figure.
TEST_F(AssetSpaceTest, ARescanCorrectsTheAccount) {
    replace(root / "user/outside.bin", 500);
    fs::remove(root / "user/song.bin");
    EXPECT_EQ(space->getStoredBytes(), 1000u);
    EXPECT_EQ(space->rescan(), 500);
    EXPECT_EQ(space->getStoredBytes(), 500u);
    EXPECT_EQ(space->rescan(), 0);
}

// A walk that ends while a write is under way may see the write's change on the disk before the
// write has settled it: that is no change made outside, so the walk reports nothing and leaves the
// name as the account has it, and the settle counts it. A change made outside beside it is found.
TEST_F(AssetSpaceTest, AWalkDuringAWriteTakesNoneOfItsChangesForOnesMadeOutside) {
    struct Case {
        const char* what;
        const char* name;
        int bytes; // -1: removed
    };
    const Case cases[] = {
        {"a file replaced by a larger one", "user/song.bin", 3000},
        {"a file replaced by a smaller one", "user/song.bin", 10},
        {"a new file", "user/new.bin", 2000},
        {"a file removed", "user/song.bin", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replace(root / "user/song.bin", 1000);
        fs::remove(root / "user/new.bin");
        space->rescan();
        {
            uint64_t total = 0;
            ASSERT_TRUE(space->reserve(std::max(c.bytes, 0), 0, total));
            AssetSpaceReservation write(*space, std::max(c.bytes, 0));
            write.watch(root / c.name);
            if (c.bytes < 0)
                fs::remove(root / c.name);
            else
                replace(root / c.name, c.bytes);
            EXPECT_EQ(space->rescan(), 0);
            EXPECT_EQ(space->getStoredBytes(), 1000u);
            // Made outside meanwhile: the walk after this one finds it, the write still under way.
            replace(root / "user/outside.bin", 500);
            EXPECT_EQ(space->rescan(), -500);
            fs::remove(root / "user/outside.bin");
            EXPECT_EQ(space->rescan(), 500);
        }
        EXPECT_EQ(space->getReservedBytes(), 0u);
        EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
        EXPECT_EQ(space->rescan(), 0);
    }
}

// A write of unknown size is admitted only while what is stored and reserved is within the limit;
// one of a known size that adds nothing is never refused.
TEST_F(AssetSpaceTest, AWriteOfUnknownSizeIsRefusedPastTheLimit) {
    uint64_t total = 0;
    EXPECT_TRUE(space->reserveUnknown(1000, total));
    EXPECT_EQ(total, 1000u);
    EXPECT_FALSE(space->reserveUnknown(999, total));
    EXPECT_TRUE(space->reserve(0, 999, total));
    EXPECT_TRUE(space->reserveUnknown(0, total));
}

// A write through a link lands in the file the link leads to, as every writer follows it: the
// account counts it there, once, and a delete through the link takes it away again.
TEST_F(AssetSpaceTest, AWriteThroughALinkCountsAtTheFileItLandsIn) {
    replace(root / "user/t0.bin", 10);
    fs::create_symlink("t0.bin", root / "user/latest0.bin");
    space->rescan();
    ASSERT_EQ(space->getStoredBytes(), 1010u);
    {
        AssetSpaceReservation write(*space, 0);
        write.watch(root / "user/latest0.bin");
        replace(fs::canonical(root / "user/latest0.bin"), 11000);
    }
    EXPECT_EQ(space->getStoredBytes(), 12000u);
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
    {
        AssetSpaceReservation removal(*space, 0);
        removal.watch(root / "user/latest0.bin");
        fs::remove(fs::canonical(root / "user/latest0.bin"));
    }
    EXPECT_EQ(space->getStoredBytes(), 1000u);
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
}

// A name counts for a file only while it leads to it. A file renamed outside the server keeps its
// inode under a name the account does not know; when a write settles that name, the old name goes,
// so the file's delete takes its bytes away at once, not at the next walk.
TEST_F(AssetSpaceTest, ANameCountsOnlyWhileItLeadsToItsFile) {
    fs::rename(root / "user/song.bin", root / "user/moved.bin");
    {
        AssetSpaceReservation write(*space, 0);
        write.watch(root / "user/moved.bin");
        std::ofstream(root / "user/moved.bin", std::ios::binary | std::ios::app) << std::string(500, 'y');
    }
    EXPECT_EQ(space->getStoredBytes(), 1500u);
    {
        AssetSpaceReservation removal(*space, 0);
        removal.watch(root / "user/moved.bin");
        fs::remove(root / "user/moved.bin");
    }
    EXPECT_EQ(space->getStoredBytes(), 0u);
    EXPECT_EQ(space->getStoredBytes(), onDisk(root.path()));
}
