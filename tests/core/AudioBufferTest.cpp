/*
 * Tests the non-owning view AudioBuffer and the owning storage AudioData. The view tests wrap
 * local arrays, either one block or an array of channel pointers, and check indexing, copying and
 * clearing against the raw memory. The storage tests check layout, alignment and zero filling for
 * both paging modes, and ask the system through mincore which pages are resident. Each test builds
 * its own memory, so none depends on another having run.
 */
#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace zentrova {
namespace {

TEST(AudioBuffer, OneChannelIsNeverInterleaved) {
    float samples[4] = {1, 2, 3, 4};
    float* pointers[1] = {samples};
    // Asks for interleaved on purpose: with one channel both layouts are the same, and the view
    // reports planar.
    AudioBuffer<float> view(1, 4, true, 48000, pointers);
    EXPECT_FALSE(view.getIsInterleaved());
    EXPECT_TRUE(view.isMono());
    EXPECT_EQ(view.getSample(0, 2), 3.0f);
    EXPECT_EQ(view.getNumberOfBuffers(), 1u);
}

TEST(AudioBuffer, SingleBlockStereoViewIsInterleaved) {
    float samples[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    AudioBuffer<float> view(2, 4, 44100, samples);
    EXPECT_TRUE(view.getIsInterleaved());
    // Both channels share one block, so each channel's pointer is the start of the block and not
    // its first sample. A sample sits at frame * channels + channel: channel 1, frame 3 is index
    // 7, and channel 0, frame 1 is index 2.
    EXPECT_EQ(view.getWritePointer(1), view.getWritePointer(0));
    EXPECT_EQ(view.getSample(1, 3), 7.0f);
    view.setSample(0, 1, 42.0f);
    EXPECT_EQ(samples[2], 42.0f);
    EXPECT_EQ(view.getNumberOfBuffers(), 1u);
}

TEST(AudioBuffer, SingleBlockMonoViewIsPlanar) {
    short samples[10] = {};
    AudioBuffer<short> view(1, 10, 8000, samples);
    EXPECT_FALSE(view.getIsInterleaved());
    EXPECT_EQ(view.getNumberOfBuffers(), 1u);
    EXPECT_EQ(view.getBufferSizeBytes(), 10u * sizeof(short));
}

// Expected bytes of one block for 2 channels of 512 frames. A planar block holds one channel, 512
// * 4 = 2048 bytes of float; an interleaved block holds both, 4096.
struct SizeCase {
    bool interleaved;
    unsigned floatBytes;
    unsigned shortBytes;
};

TEST(AudioBuffer, BlockSizeInBytesFollowsLayoutAndSampleSize) {
    for (auto c : {SizeCase{false, 2048, 1024}, SizeCase{true, 4096, 2048}}) {
        // Null channel pointers will do, since the size follows from the shape and no sample is
        // touched.
        float* fp[2] = {nullptr, nullptr};
        short* sp[2] = {nullptr, nullptr};
        AudioBuffer<float> f(2, 512, c.interleaved, 0, fp);
        AudioBuffer<short> s(2, 512, c.interleaved, 0, sp);
        EXPECT_EQ(f.getBufferSizeBytes(), c.floatBytes) << "interleaved " << c.interleaved;
        EXPECT_EQ(s.getBufferSizeBytes(), c.shortBytes) << "interleaved " << c.interleaved;
    }
}

TEST(AudioBuffer, CopiesOfSingleBlockViewsOutliveTheOriginal) {
    std::vector<float> samples(6);
    std::iota(samples.begin(), samples.end(), 0.0f);
    // A single-block view is built without a caller's pointer array, so a copy that pointed into
    // the original view would dangle once the lambda returns.
    auto makeCopy = [&] {
        AudioBuffer<float> original(2, 3, 48000, samples.data());
        AudioBuffer<float> copy(original);
        return copy; // original dies here
    };
    AudioBuffer<float> copy = makeCopy();
    EXPECT_EQ(copy.getWritePointer(0), samples.data());
    EXPECT_EQ(copy.getSample(1, 2), 5.0f);

    float other[2] = {9, 9};
    // Starts as a mono view of other memory, so the assignment has to replace shape, layout and
    // block together. Afterwards channel 0, frame 1 reads samples[2].
    AudioBuffer<float> assigned(1, 2, 0, other);
    {
        AudioBuffer<float> temporary(2, 3, 48000, samples.data());
        assigned = temporary;
    }
    EXPECT_EQ(assigned.getWritePointer(1), samples.data());
    EXPECT_TRUE(assigned.getIsInterleaved());
    EXPECT_EQ(assigned.getSample(0, 1), 2.0f);
}

TEST(AudioBuffer, CopiesOfPointerArrayViewsShareTheArray) {
    float a[2] = {}, b[2] = {};
    float* pointers[2] = {a, b};
    AudioBuffer<float> view(2, 2, false, 0, pointers);
    AudioBuffer<float> copy = view;
    // The array belongs to the caller and is not duplicated, so it must outlive every copy of the
    // view.
    EXPECT_EQ(copy.getWritePointer(), pointers);
}

TEST(AudioBuffer, CopyFromCopiesThisShapeAndTakesTheSampleRate) {
    float s0[4] = {1, 2, 3, 4}, s1[4] = {5, 6, 7, 8};
    float* sp[2] = {s0, s1};
    AudioBuffer<float> source(2, 4, false, 44100, sp);

    float d0[3] = {}, d1[3] = {};
    float* dp[2] = {d0, d1};
    // One frame shorter than the source: the copy stops at the destination's 3 frames, which keeps
    // it inside d0 and d1, and the fourth source frame is left out.
    AudioBuffer<float> destination(2, 3, false, 8000, dp);
    destination.copyFrom(source);
    EXPECT_EQ(destination.getSampleRate(), 44100u);
    EXPECT_EQ(destination.getNumberOfFrames(), 3u);
    EXPECT_EQ(d0[2], 3.0f);
    EXPECT_EQ(d1[0], 5.0f);
    EXPECT_EQ(d1[2], 7.0f);

    // With zero frames there is nothing to copy, yet the sample rate is still taken over.
    AudioBuffer<float> empty(2, 0, false, 96000, dp);
    empty.copyFrom(AudioBuffer<float>(2, 0, false, 22050, sp));
    EXPECT_EQ(empty.getSampleRate(), 22050u);
}

TEST(AudioBuffer, CopyFromInterleavedCopiesTheWholeBlock) {
    short source[6] = {1, 2, 3, 4, 5, 6};
    short destination[6] = {};
    AudioBuffer<short> from(2, 3, 16000, source);
    AudioBuffer<short> to(2, 3, 0, destination);
    to.copyFrom(from);
    EXPECT_EQ(std::vector<short>(destination, destination + 6), std::vector<short>(source, source + 6));
}

TEST(AudioBuffer, ClearZerosOnlyTheViewsShape) {
    float block[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The view covers 2 * 3 = 6 of the 8 samples, so index 5 is the last one cleared and index 6
    // must survive.
    AudioBuffer<float> interleaved(2, 3, 0, block);
    interleaved.clear();
    EXPECT_EQ(block[5], 0.0f);
    EXPECT_EQ(block[6], 1.0f);

    float a[3] = {1, 1, 1}, b[3] = {1, 1, 1};
    float* pointers[2] = {a, b};
    AudioBuffer<float> planar(2, 2, false, 0, pointers);
    planar.clear();
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(b[1], 0.0f);
    EXPECT_EQ(a[2], 1.0f);
    EXPECT_EQ(b[2], 1.0f);
}

TEST(AudioData, ChannelsLieOneAfterAnotherZeroFilledAndAligned) {
    buffer::AudioData<float> data(2, 4);
    // Channels follow each other without padding: channel 1 starts 4 samples in, and channel 2 of
    // the 3 by 5 block below starts at 10. Only the start of the whole block is checked for
    // alignment.
    EXPECT_EQ(data.getBuffers()[1], data.getBuffer() + 4);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.getBuffer()) % 16, 0u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(data.getBuffer()[i], 0.0f);
    }
    buffer::AudioData<int> ints(3, 5);
    EXPECT_EQ(ints.getBuffers()[2], ints.getBuffer() + 10);
    buffer::AudioData<short> shorts(1, 7);
    EXPECT_EQ(shorts.getBuffers()[0], shorts.getBuffer());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(shorts.getBuffer()) % 16, 0u);
}

// Storage left to first use is as zero-filled and aligned as storage written at construction, at
// sizes below and above the one from which it is mapped afresh, and where the allocator hands back
// memory another block has just written.
TEST(AudioData, StorageLeftToFirstUseIsZeroFilledAndAligned) {
    // Two float channels of 16384 frames take exactly 128 KiB, and 16385 frames take 8 bytes more.
    for (const unsigned frames : {7u, 4095u, 16384u, 16385u, 48000u}) {
        SCOPED_TRACE(frames);
        // The second round also follows a block of the tested kind that was filled with -0.5 and
        // freed.
        for (int round = 0; round < 2; ++round) {
            {
                // Dirties a block of the same size and frees it at the end of the scope, so that
                // the next allocation may be given the same memory.
                buffer::AudioData<float> written(2, frames);
                std::fill(written.getBuffer(), written.getBuffer() + 2 * size_t(frames), 1.5f);
            }
            buffer::AudioData<float> data(2, frames, buffer::Paging::OnFirstUse);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.getBuffer()) % 16, 0u);
            EXPECT_EQ(data.getBuffers()[1], data.getBuffer() + frames);
            const float* samples = data.getBuffer();
            EXPECT_TRUE(std::all_of(samples, samples + 2 * size_t(frames), [](float v) { return v == 0.0f; }));
            std::fill(data.getBuffer(), data.getBuffer() + 2 * size_t(frames), -0.5f);
        }
    }
    buffer::AudioData<short> empty(0, 0, buffer::Paging::OnFirstUse);
    // Even with no samples the buffer pointer is not null.
    EXPECT_NE(empty.getBuffer(), nullptr);
}

TEST(AudioData, EmptyStorageIsUsable) {
    buffer::AudioData<float> data(0, 0);
    EXPECT_NE(data.getBuffer(), nullptr);
    EXPECT_EQ(data.getMaxNumberOfChannels(), 0u);
}

// Storage that a budget counts must leave the process when it is freed: the allocator would keep a
// freed block for its own reuse, and the memory would stay resident after the count went down. A
// large block is a mapping of its own, gone the moment it is released; one made for real-time use
// has every page in place before it is first used.
TEST(AudioData, ALargeBlockIsInPlaceWhenMadeAndLeavesTheProcessWhenFreed) {
    const long page = ::sysconf(_SC_PAGESIZE);
    constexpr unsigned kFrames = 1u << 20; // 8 MiB of two channels
    for (const buffer::Paging paging : {buffer::Paging::Touched, buffer::Paging::OnFirstUse}) {
        // The first whole page of the block, and the whole pages from there.
        void* at = nullptr;
        // Both values are kept outside the inner scope, because the range is queried again after
        // the storage is gone. The address is only passed to the system and is not read through.
        std::size_t length = 0;
        // Made now: nothing is allocated between the release and the look.
        std::vector<unsigned char> after(std::size_t(2) * kFrames * sizeof(float) / std::size_t(page) + 1);
        {
            buffer::AudioData<float> data(2, kFrames, paging);
            const auto start = reinterpret_cast<std::uintptr_t>(data.getBuffer());
            // Rounds up to a page boundary, which mincore requires of its address. With 4096-byte
            // pages, a block starting 16 bytes into a page skips 4080 bytes.
            const auto firstPage = (start + std::uintptr_t(page) - 1) / std::uintptr_t(page) * std::uintptr_t(page);
            at = reinterpret_cast<void*>(firstPage);
            // Takes off the skipped head and rounds down, so that only pages wholly inside the
            // block are counted. In the same example 2047 of the 2048 pages remain.
            length = (std::size_t(2) * kFrames * sizeof(float) - (firstPage - start)) / std::size_t(page) *
                     std::size_t(page);
            std::vector<unsigned char> resident(length / std::size_t(page));
            ASSERT_EQ(::mincore(at, length, resident.data()), 0);
            // mincore fills one byte per page, and only its lowest bit tells whether the page is
            // resident.
            const auto inPlace = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
            if (paging == buffer::Paging::Touched)
                EXPECT_EQ(std::size_t(inPlace), resident.size()) << "every page before first use";
            else
                EXPECT_LT(std::size_t(inPlace), resident.size() / 2) << "pages only as they are used";
        }
        // Unmapped: the system answers that the range holds no mapping.
        errno = 0;
        // The buffer named after has one entry more than the block has whole pages, so it is large
        // enough even if the range is still mapped and the call succeeds.
        EXPECT_EQ(::mincore(at, length, after.data()), -1) << "paging " << int(paging);
        EXPECT_EQ(errno, ENOMEM) << "paging " << int(paging);
    }
}

TEST(AudioData, RefusesSizesItCannotHold) {
    // 2^32-1 channels of 2^32-1 frames of 4-byte samples overflow a 64-bit byte count.
    EXPECT_THROW(buffer::AudioData<float>(0xFFFFFFFFu, 0xFFFFFFFFu), std::length_error);
}

} // namespace
} // namespace zentrova
