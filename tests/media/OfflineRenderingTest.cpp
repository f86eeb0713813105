#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/media/AudioPlayer.h>
#include <zentrova/media/AudioPlayerFileSource.h>
#include <zentrova/media/AudioPlayerNode.h>
#include <zentrova/media/OfflineRendering.h>
#include <zentrova/media/WavEncoder.h>

#include "MediaSdk.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace zentrova {
namespace {

using test::TemporaryDirectory;

TEST(OfflineRendering, PlayersBuiltOnAThreadFollowItsMark) {
    EXPECT_EQ(OfflineRendering::playback(), Playback::RealTime);
    {
        const OfflineRendering::Scope offline;
        EXPECT_EQ(OfflineRendering::playback(), Playback::Offline);
        {
            const OfflineRendering::Scope nested;
            EXPECT_EQ(OfflineRendering::playback(), Playback::Offline);
        }
        EXPECT_EQ(OfflineRendering::playback(), Playback::Offline) << "a nested scope restores the mark";
    }
    EXPECT_EQ(OfflineRendering::playback(), Playback::RealTime);
}

// The process's resident memory, in bytes.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// How much resident memory building `make`'s object adds while it lives.
long residentGrowth(const std::function<std::shared_ptr<void>()>& make) {
    const long before = residentBytes();
    const std::shared_ptr<void> built = make();
    return residentBytes() - before;
}

// A real-time player, node or streamed file writes its storage when it is made, so that the audio
// thread never faults on it; one built for offline playback (on a thread that renders offline)
// leaves those pages to first use. The storage is sized for any block and rate (a second of ring
// for a streamed file, about a megabyte for a player), so the difference shows in the process's
// resident memory.
TEST(OfflineRendering, PlayersBuiltForOfflinePlaybackLeaveTheirStorageUntouched) {
    test::startSdkOnce();
    TemporaryDirectory dir;
    const std::string wav = dir.file("two-seconds.wav");
    {
        std::ofstream out(wav, std::ios::binary);
        const std::vector<uint8_t> bytes = WavEncoder::encode(test::sineShorts(96000, 2, 48000), 48000, 2);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    struct Case {
        const char* what;
        std::function<std::shared_ptr<void>(Playback)> make;
    };
    const Case cases[] = {
        {"player", [](Playback playback) { return std::make_shared<AudioPlayer>(playback); }},
        {"player node", [](Playback playback) { return std::make_shared<AudioPlayerNode>(ZVAnyMap(), playback); }},
        {"streamed file",
         [&](Playback playback) { return std::make_shared<AudioPlayerFileSource>(wav, Codec::WAV, playback); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long offline = 0;
        {
            const OfflineRendering::Scope scope;
            // The first of a kind also pays for what the process sets up once (allocator regions,
            // converter tables): built once before anything is measured.
            c.make(OfflineRendering::playback());
            offline = residentGrowth([&] { return c.make(OfflineRendering::playback()); });
        }
        const long realTime = residentGrowth([&] { return c.make(OfflineRendering::playback()); });
        EXPECT_GT(realTime, 256 * 1024) << "real-time storage is written when it is made";
        EXPECT_LT(offline * 4, realTime) << "offline: " << offline << " bytes, real time: " << realTime;
    }
}

} // namespace
} // namespace zentrova
