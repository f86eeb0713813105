#include <zentrova/media/TemporaryRecording.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/EndedRunsCleanup.h>
#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/ScratchLock.h>
#include <zentrova/core/TemporaryLeftovers.h>

#include "../core/OwnerProcess.h"
#include "../support/CapturingLogDestination.h"
#include "../support/ToolRunner.h"
#include "MediaSdk.h"

#include <zentrova/media/RecorderNode.h>
#include <zentrova/media/RecordingTakes.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// While not 0, the error this program's link and renameat2 answer, as a file system without hard
// links (EPERM) or without renames that keep the target (EINVAL) answers it, and fsync, as a disk
// that fails (EIO): none at hand fails so on demand.
std::atomic<int> linkError{0};
std::atomic<int> renameError{0};
std::atomic<int> fsyncError{0};

} // namespace

extern "C" int link(const char* from, const char* to) noexcept {
    if (const int error = linkError.load(); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                         unsigned int flags) noexcept {
    if (const int error = renameError.load(); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, flags));
}

extern "C" int fsync(int descriptor) {
    if (const int error = fsyncError.load(); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

using namespace zentrova;
using namespace zentrova::test;

namespace {

std::vector<float> ramp(size_t samples) {
    std::vector<float> values(samples);
    std::iota(values.begin(), values.end(), 0.0f);
    return values;
}

} // namespace

// Frames go in interleaved or planar, in any pieces, and come back whole, in pieces of the size
// asked for.
TEST(TemporaryRecording, FramesWrittenInAnyPiecesReadBackInOrder) {
    TemporaryDirectory dir;
    TemporaryRecording recording(dir.file("rec"), 3);
    recording.open();
    const std::vector<float> interleaved = ramp(3 * 400000);
    recording.write(interleaved.data(), 1);
    recording.write(interleaved.data() + 3, 299999);
    // The rest as planar channels.
    std::vector<std::vector<float>> planar(3, std::vector<float>(100000));
    for (size_t f = 0; f < 100000; ++f)
        for (size_t c = 0; c < 3; ++c)
            planar[c][f] = interleaved[(300000 + f) * 3 + c];
    const float* channels[] = {planar[0].data(), planar[1].data(), planar[2].data()};
    recording.writePlanar(channels, 100000);
    recording.close();
    EXPECT_FALSE(recording.hasFailed());
    EXPECT_EQ(recording.getRecordedFrames(), 400000u);

    std::vector<float> back;
    std::vector<uint32_t> pieces;
    ASSERT_TRUE(recording.readPieces(65536, [&](const float* samples, uint32_t frames) {
        back.insert(back.end(), samples, samples + size_t(frames) * 3);
        pieces.push_back(frames);
        return true;
    }));
    EXPECT_EQ(back, interleaved);
    EXPECT_EQ(pieces.size(), 7u);
    EXPECT_EQ(pieces.back(), 400000u - 6 * 65536u);
    // A reader that stops is answered false and gets no further piece.
    size_t calls = 0;
    EXPECT_FALSE(recording.readPieces(1000, [&](const float*, uint32_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);

    recording.remove();
    EXPECT_FALSE(std::filesystem::exists(dir.file("rec")));
    EXPECT_FALSE(recording.readPieces(1000, [](const float*, uint32_t) { return true; }));
}

// Reading back costs the process the memory of a piece, however long the recording: a reader that
// mapped the file would fault its pages in (and count them as its own) as it went.
TEST(TemporaryRecording, ReadingBackTouchesNoMorePagesForALongerRecording) {
    TemporaryDirectory dir;
    constexpr uint32_t kPieceFrames = 16384;
    // The minor page faults of this thread while one recording of `frames` stereo frames is read.
    auto faultsReading = [&](const std::string& name, uint32_t frames) {
        TemporaryRecording recording(dir.file(name), 2);
        recording.open();
        const std::vector<float> second = ramp(2 * 48000);
        for (uint32_t done = 0; done < frames; done += 48000)
            recording.write(second.data(), std::min<uint32_t>(48000, frames - done));
        recording.close();
        EXPECT_EQ(recording.getRecordedFrames(), frames);
        struct rusage before {}, after {};
        ::getrusage(RUSAGE_THREAD, &before);
        double sum = 0;
        uint64_t read = 0;
        EXPECT_TRUE(recording.readPieces(kPieceFrames, [&](const float* samples, uint32_t count) {
            for (size_t i = 0; i < size_t(count) * 2; ++i)
                sum += samples[i];
            read += count;
            return true;
        }));
        ::getrusage(RUSAGE_THREAD, &after);
        EXPECT_EQ(read, frames);
        EXPECT_GT(sum, 0.0);
        return after.ru_minflt - before.ru_minflt;
    };
    const long shortRecording = faultsReading("short", 48000 * 3);    // 1.1 MB
    const long longRecording = faultsReading("long", 48000 * 60);     // 23 MB, 5,625 pages
    EXPECT_LT(longRecording, shortRecording + 64) << "short: " << shortRecording << ", long: " << longRecording;
}

// Pieces that fit the recording's block are read into it: the read-back touches no page the
// writing had not touched already, where memory of its own would fault in every page of a piece
// (32 pages for 128 KiB of stereo). Pieces larger than the block come back whole too.
TEST(TemporaryRecording, PiecesThatFitTheBlockAreReadIntoItsPages) {
    TemporaryDirectory dir;
    TemporaryRecording recording(dir.file("rec"), 2);
    recording.open();
    const std::vector<float> samples = ramp(2 * 96000);
    recording.write(samples.data(), 96000);
    recording.close();
    constexpr uint32_t kBlockFrames = 131072 / sizeof(float) / 2;
    for (const uint32_t pieceFrames : {kBlockFrames, 96000u}) {
        SCOPED_TRACE(pieceFrames);
        std::vector<float> back(samples.size(), -1.0f); // written now: its pages are not the reading's
        size_t at = 0;
        struct rusage before {}, after {};
        ::getrusage(RUSAGE_THREAD, &before);
        ASSERT_TRUE(recording.readPieces(pieceFrames, [&](const float* piece, uint32_t count) {
            std::copy(piece, piece + size_t(count) * 2, back.begin() + std::ptrdiff_t(at));
            at += size_t(count) * 2;
            return true;
        }));
        ::getrusage(RUSAGE_THREAD, &after);
        EXPECT_EQ(back, samples);
        const long touched = after.ru_minflt - before.ru_minflt;
        if (pieceFrames == kBlockFrames)
            EXPECT_LT(touched, 8) << touched << " pages touched reading back";
    }
}

// A full disk: every frame that did not reach the file is counted, with the system's reason, and
// keeps its place as silence; the run of failed writes is logged once, with its count.
TEST(TemporaryRecording, FramesAFullDiskRefusesAreCountedWithTheReason) {
    TemporaryDirectory dir;
    std::filesystem::create_symlink("/dev/full", dir.file("rec"));
    CapturingLogDestination log;
    TemporaryRecording recording(dir.file("rec"), 2);
    recording.open();
    const std::vector<float> samples = ramp(2 * 300000);
    recording.write(samples.data(), 300000);
    recording.close();
    EXPECT_TRUE(recording.hasFailed());
    EXPECT_EQ(recording.getLostFrames(), 300000u);
    EXPECT_EQ(recording.getFailureReason(), "No space left on device");
    // 2^14 stereo frames a block: 18 whole blocks and the rest at close, 19 writes in one run.
    size_t lines = 0;
    for (const auto& [level, message] : log.lines())
        lines += message.find("Could not write") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(log.contains("[RecorderNode] Could not write 300000 frames (2400000 bytes) to temp file in 19 writes "
                             "(No space left on device); they are kept as silence."));
    EXPECT_EQ(recording.getRecordedFrames(), 300000u);
    uint64_t frames = 0;
    bool silent = true;
    ASSERT_TRUE(recording.readPieces(65536, [&](const float* piece, uint32_t count) {
        silent = silent && std::all_of(piece, piece + size_t(count) * 2, [](float v) { return v == 0.0f; });
        frames += count;
        return true;
    }));
    EXPECT_EQ(frames, 300000u);
    EXPECT_TRUE(silent);
    // A new recording starts without the losses of the last.
    std::filesystem::remove(dir.file("rec"));
    recording.open();
    recording.write(samples.data(), 10);
    recording.close();
    EXPECT_FALSE(recording.hasFailed());
    EXPECT_EQ(recording.getFailureReason(), "");
    EXPECT_EQ(recording.getRecordedFrames(), 10u);
}

// A file-size limit cuts a block short: the frames past it are lost, a frame cut in two is cut off
// the file again, and every lost frame keeps its place: the recording reads back at its whole
// length, silence from the first frame not wholly written. Run in a child process, which alone
// takes the limit.
TEST(TemporaryRecording, AFileSizeLimitLosesTheFramesPastItAndKeepsWholeFrames) {
    TemporaryDirectory dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 1002 bytes: 125 stereo frames of 8 bytes and 2 bytes of the 126th.
        struct rlimit limit {1002, 1002};
        int status = 0;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        {
            TemporaryRecording recording(dir.file("rec"), 2);
            recording.open();
            const std::vector<float> samples = ramp(2 * 1000);
            recording.write(samples.data(), 1000);
            recording.flush();
            if (recording.getLostFrames() != 875)
                status |= 1;
            if (recording.getFailureReason() != "File too large")
                status |= 2;
            if (std::filesystem::file_size(dir.file("rec")) != 1000)
                status |= 4;
            // Kept whole: the file is not removed here (the destructor would), the parent reads it.
            std::filesystem::create_hard_link(dir.file("rec"), dir.file("kept"));
            // Later frames, past the limit too, keep their places after the lost ones.
            recording.write(samples.data(), 24);
            recording.close();
            std::vector<float> back;
            if (!recording.readPieces(100, [&](const float* piece, uint32_t count) {
                    back.insert(back.end(), piece, piece + size_t(count) * 2);
                    return true;
                }))
                status |= 8;
            std::vector<float> expected(samples.begin(), samples.begin() + 250);
            expected.resize(2 * 1024, 0.0f);
            if (back != expected || recording.getRecordedFrames() != 1024)
                status |= 16;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: lost count, 2: reason, 4: file not cut to whole frames, 8: not read "
                                         "back, 16: not 125 frames and then silence up to 1024";
    EXPECT_EQ(std::filesystem::file_size(dir.file("kept")), 1000u);
}

// The file is its run's scratch from open to remove: a start elsewhere (TemporaryLeftovers) leaves
// it while it is recorded, stopped and read back, and takes it only once its run has ended. A file
// of the same name that another running process holds (a folder shared across PID namespaces,
// where IDs repeat) is never emptied or removed: open refuses.
TEST(TemporaryRecording, TheFileIsLockedFromOpenToRemoveAndAnotherRunsFileIsNeverTouched) {
    TemporaryDirectory dir;
    // In a run's folder whose run has ended (its lock file free), where a cleaner looks for scratch.
    const std::string run = dir.file("zentrova-4711-r3c0rd");
    std::filesystem::create_directory(run);
    std::ofstream(run + "/" + filesystem::ScratchLock::kRunLockName);
    const std::string path = run + "/tmp_recording_4711_1";
    const float samples[] = {0.5f, 0.25f};
    {
        TemporaryRecording recording(path, 1);
        recording.open();
        recording.write(samples, 2);
        recording.flush();
        EXPECT_EQ(filesystem::TemporaryLeftovers::removeThoseOfEndedRuns(dir.path()).removed, 0u);
        recording.close();
        EXPECT_EQ(filesystem::TemporaryLeftovers::removeThoseOfEndedRuns(dir.path()).removed, 0u);
        EXPECT_EQ(recording.getRecordedFrames(), 2u);
        recording.open(); // started again: emptied, still locked
        EXPECT_EQ(filesystem::TemporaryLeftovers::removeThoseOfEndedRuns(dir.path()).removed, 0u);
        recording.close();
        EXPECT_EQ(recording.getRecordedFrames(), 0u);
        recording.remove();
        EXPECT_FALSE(std::filesystem::exists(path));
    }

    std::ofstream(path) << "theirs";
    // The other process's lock is left held for as long as it lives.
    test::OwnerProcess other(
        [&] { return (new filesystem::ScratchLock(filesystem::ScratchLock::lockFile(path)))->isHeld(); });
    ASSERT_TRUE(other.isReady());
    {
        TemporaryRecording recording(path, 1);
        EXPECT_THROW(recording.open(), std::runtime_error);
    }
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "theirs");
}

// A recording kept under a name of its own keeps every sample whatever the file system lacks: a
// second name where it has hard links, the file renamed where it has none, a synced copy where it
// cannot rename without replacing either. The temporary name goes, a file that holds the kept
// name already is never replaced, and the name says the format.
TEST(TemporaryRecording, AKeptRecordingKeepsEverySampleWithoutHardLinksOrRenames) {
    struct Case {
        const char* what;
        int linkError;
        int renameError;
    };
    const Case cases[] = {{"a second name", 0, 0}, {"no hard links", EPERM, 0}, {"no renames either", EPERM, EINVAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        const std::string path = dir.file("tmp_recording_4711_1");
        const std::string taken = dir.file(filesystem::KeptRecording::fileName("take", 1, 2, 8000));
        std::ofstream(taken) << "earlier";
        const std::vector<float> samples = ramp(2 * 40000);
        TemporaryRecording recording(path, 2);
        recording.open();
        recording.write(samples.data(), 40000);
        linkError.store(c.linkError);
        renameError.store(c.renameError);
        std::string error;
        const std::string kept = recording.keepAs("take", 8000, error);
        linkError.store(0);
        renameError.store(0);
        EXPECT_EQ(error, "");
        EXPECT_EQ(kept, dir.file(filesystem::KeptRecording::fileName("take", 2, 2, 8000)));
        EXPECT_FALSE(std::filesystem::exists(path));
        std::ifstream earlier(taken);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>()), "earlier");
        std::ifstream in(kept, std::ios::binary);
        std::vector<float> read(samples.size() + 1);
        in.read(reinterpret_cast<char*>(read.data()), std::streamsize(read.size() * sizeof(float)));
        EXPECT_EQ(in.gcount(), std::streamsize(samples.size() * sizeof(float)));
        read.resize(samples.size());
        EXPECT_EQ(read, samples);
        const std::optional<filesystem::KeptRecording> found = filesystem::KeptRecording::atPath(kept);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->describeLength(), "5.00 s");
        recording.remove();
        EXPECT_TRUE(std::filesystem::exists(kept)) << "no longer the object's to remove";
    }
}

// A take no name of its own can be made for (no hard links, no renames, no copy that reaches the
// disk) as its recorder goes is Left: it stays in its temporary recording, with the note that
// says its format, and its take says where. No later start removes it: the clean-up of ended runs
// names it where it is at every start while no name can be made, and keeps it under a name of its
// own, whole, once one can.
TEST(TemporaryRecording, ATakeLeftInPlaceIsKeptByALaterStart) {
    startSdkOnce();
    TemporaryDirectory dir;
    const std::string run = dir.file("zentrova-4711-l3ftIn");
    std::filesystem::create_directory(run);
    std::ofstream(run + "/" + filesystem::ScratchLock::kRunLockName);
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(run);
    const auto faults = [](bool on) {
        linkError.store(on ? EPERM : 0);
        renameError.store(on ? EINVAL : 0);
        fsyncError.store(on ? EIO : 0);
    };
    std::shared_ptr<RecordingTake> take;
    std::string temporary;
    {
        CapturingLogDestination log;
        auto recorder = std::make_unique<RecorderNode>(
            ZVAnyMap{{"numberOfRecordedChannels", ZVAny(1)}, {"recordingSampleRate", ZVAny(0)}});
        recorder->setObjectID("left");
        AudioBusFormat format(8000, 1, 800);
        recorder->setBusFormat(format);
        recorder->setIsRealtime(false);
        recorder->start();
        temporary = recorder->getTemporaryFilePath();
        std::vector<float> samples(800, 0.5f);
        float* channels[] = {samples.data()};
        AudioBuffer<float> buffer(1, 800, false, 8000, channels);
        AudioBus bus(&buffer);
        recorder->consume(bus);
        for (const std::shared_ptr<RecordingTake>& each : RecordingTakes::list())
            if (each->getRecorder() == recorder.get())
                take = each;
        ASSERT_NE(take, nullptr);
        faults(true);
        recorder.reset();
        faults(false);
        EXPECT_TRUE(log.contains("could not be kept under a name of its own (no second name (Operation not "
                                 "permitted), no new name (Invalid argument), no copy (Input/output error)) and "
                                 "stays in " + temporary + "."));
    }
    EXPECT_EQ(take->getState(), RecordingTake::State::Left);
    EXPECT_EQ(take->getLeftAt(), temporary);
    EXPECT_EQ(take->getWhyUnsaved(), "its recorder was destroyed first");
    EXPECT_EQ(std::filesystem::file_size(temporary), 800u * sizeof(float));
    ASSERT_TRUE(std::filesystem::exists(filesystem::KeptRecording::notePath(temporary)));

    const std::string kept = run + "/" + filesystem::KeptRecording::fileName("left", 1, 1, 8000);
    for (const bool keepable : {false, false, true}) {
        SCOPED_TRACE(keepable ? "a name can be made" : "no name can be made");
        CapturingLogDestination log;
        faults(!keepable);
        filesystem::EndedRunsCleanup::removeLeftoversIn(dir.path());
        faults(false);
        EXPECT_TRUE(log.contains("Kept the temporary directory " + run + " of a run that ended: it holds files"));
        if (!keepable) {
            EXPECT_TRUE(log.contains("the unsaved recording " + temporary + " (0.10 s of 32-bit float samples, 1 "
                                     "channel at 8000 Hz; a WAV of it: sox -t f32 -c 1 -r 8000 '" + temporary +
                                     "' '" + temporary + ".wav'), which stays there: it could not be kept under a "
                                     "name of its own (no second name"))
                << "named where it is";
            EXPECT_EQ(std::filesystem::file_size(temporary), 800u * sizeof(float));
            continue;
        }
        const std::optional<filesystem::KeptRecording> found = filesystem::KeptRecording::atPath(kept);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(log.contains("among them the unsaved recording " + found->describe()));
        EXPECT_FALSE(std::filesystem::exists(temporary));
        EXPECT_FALSE(std::filesystem::exists(filesystem::KeptRecording::notePath(temporary)));
        std::ifstream in(kept, std::ios::binary);
        std::vector<float> read(801);
        in.read(reinterpret_cast<char*>(read.data()), std::streamsize(read.size() * sizeof(float)));
        EXPECT_EQ(in.gcount(), std::streamsize(800 * sizeof(float)));
        read.resize(800);
        EXPECT_EQ(read, std::vector<float>(800, 0.5f));
    }
    RecordingTakes::drop(*take);
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
}
