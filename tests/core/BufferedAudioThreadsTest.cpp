// The buffered-audio budget is one counter for the whole process: threads taking and giving back
// reservations at once never take it past its limit together, and what they give back is all
// counted off.
#include <zentrova/core/ResourceLimits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

TEST(BufferedAudioThreads, ThreadsReservingAtOnceNeverPassTheLimitTogether) {
    constexpr uint64_t kLimit = 10000;
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = kLimit;
    ResourceLimits::set(limits);
    ASSERT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);

    // Held throughout, so the threads contend for the last 1000 bytes: a request above them is
    // always refused, one within them only while the others leave room.
    ResourceLimits::BufferedAudio base(kLimit - 1000, "Base");
    std::atomic<uint64_t> highest{0};
    std::atomic<int> refused{0};
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const uint64_t bytes = 500 + uint64_t((t * 131 + i * 17) % 1500);
                try {
                    ResourceLimits::BufferedAudio held(bytes, "Thread");
                    ++granted;
                    const uint64_t now = ResourceLimits::bufferedAudioBytesHeld();
                    uint64_t seen = highest.load();
                    while (now > seen && !highest.compare_exchange_weak(seen, now))
                        ;
                    if (!held.resize(bytes * 2, "Thread"))
                        ++refused;
                } catch (const std::runtime_error&) {
                    ++refused;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), kLimit - 1000);
    base = ResourceLimits::BufferedAudio();
    ResourceLimits::set({});
    (void)ResourceLimits::takeRefusal();
    EXPECT_LE(highest.load(), kLimit);
    EXPECT_GT(granted.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
}

// One node's storage reserved from two threads at once (a property set on the control thread, a
// negotiation on the audio thread): the count is what the larger reservation granted, exactly,
// whatever the interleaving, never past the limit, and all of it goes when the reserve does.
TEST(BufferedAudioThreads, AReserveGrownFromTwoThreadsCountsItsLargestGrantOnce) {
    constexpr uint64_t kLimit = 100000;
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = kLimit;
    ResourceLimits::set(limits);
    ASSERT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
    std::atomic<uint64_t> highest{0};
    std::atomic<uint64_t> largestGranted{0};
    std::atomic<int> refused{0};
    {
        ResourceLimits::BufferedAudioReserve reserve;
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done.load()) {
                const uint64_t now = ResourceLimits::bufferedAudioBytesHeld();
                uint64_t seen = highest.load();
                while (now > seen && !highest.compare_exchange_weak(seen, now))
                    ;
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                for (uint64_t i = 0; i < 4000; ++i) {
                    const uint64_t bytes = 40 * i + uint64_t(t) * 7;
                    const bool granted = t == 0 ? reserve.reserve(bytes)
                                                : !reserve.reserve(bytes, "A window").has_value();
                    if (!granted) {
                        ++refused;
                        continue;
                    }
                    uint64_t seen = largestGranted.load();
                    while (bytes > seen && !largestGranted.compare_exchange_weak(seen, bytes))
                        ;
                }
            });
        for (auto& thread : threads)
            thread.join();
        done.store(true);
        watcher.join();
        EXPECT_EQ(reserve.bytes(), largestGranted.load());
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), reserve.bytes());
        EXPECT_LE(reserve.bytes(), kLimit);
        EXPECT_GT(reserve.bytes(), kLimit - 100);
    }
    ResourceLimits::set({});
    EXPECT_LE(highest.load(), kLimit);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
}

} // namespace
} // namespace zentrova
