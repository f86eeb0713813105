/*
 * Copies and clears audio buffers whatever their layout, and decides whether a caller's buffers
 * can be lent in place of a copy. Each path first reduces a buffer to its block pointers and sizes
 * and turns back when a pointer is missing. The rest checks that the caller's bus formats agree
 * and builds the property entry, getter and setter for a muted flag that its owner keeps. The code
 * holds no state of its own.
 */
#include <zentrova/graph/CallerBuses.h>

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/TypeInfoEntry.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zentrova {

namespace {

// Sample (channel, frame) of a buffer by its layout, in size_t so that large interleaved blocks
// cannot wrap the index.
struct SampleView {
    float* const* blocks;
    size_t channels;
    size_t frames;
    bool interleaved;

    float* block(size_t channel) const { return blocks[interleaved ? 0 : channel]; }
    // Interleaved stereo puts channel 1 of frame 3 at 3 * 2 + 1 = 7; in planar layout the channel
    // has already picked the block, so the index is 3.
    size_t index(size_t channel, size_t frame) const {
        return interleaved ? frame * channels + channel : frame;
    }
    bool usable() const {
        if (blocks == nullptr)
            return false;
        // An interleaved buffer has a single block whatever its channel count, so looking at
        // further pointers would read past the array.
        const size_t count = interleaved ? 1 : channels;
        for (size_t b = 0; b < count; ++b)
            if (blocks[b] == nullptr)
                return false;
        return true;
    }
};

SampleView viewOf(const AudioBuffer<float>& buffer) {
    return SampleView{buffer.getWritePointer(), buffer.getNumberOfChannels(), buffer.getNumberOfFrames(),
                      buffer.getIsInterleaved()};
}

void zero(const SampleView& view) {
    if (view.interleaved) {
        std::memset(view.block(0), 0, view.channels * view.frames * sizeof(float));
        return;
    }
    for (size_t c = 0; c < view.channels; ++c)
        std::memset(view.block(c), 0, view.frames * sizeof(float));
}

} // namespace

void copyCallerBuffer(const AudioBuffer<float>& source, AudioBuffer<float>& destination) noexcept {
    const SampleView from = viewOf(source);
    const SampleView to = viewOf(destination);
    // Without somewhere to write, the destination is left as it is, its sample rate included.
    if (!to.usable())
        return;
    // A source that can't be read gives silence rather than stale samples, and the destination
    // keeps its own sample rate.
    if (!from.usable()) {
        zero(to);
        return;
    }

    const size_t channels = std::min(from.channels, to.channels);
    const size_t frames = std::min(from.frames, to.frames);

    if (!from.interleaved && !to.interleaved) {
        for (size_t c = 0; c < channels; ++c) {
            // memmove, unlike memcpy, allows a channel's source and destination blocks to overlap
            // or be the same. With 100 frames copied into 128, the last 28 are then zeroed.
            std::memmove(to.block(c), from.block(c), frames * sizeof(float));
            if (frames < to.frames)
                std::memset(to.block(c) + frames, 0, (to.frames - frames) * sizeof(float));
        }
        for (size_t c = channels; c < to.channels; ++c)
            std::memset(to.block(c), 0, to.frames * sizeof(float));
    } else {
        // The loop below writes only the channels and frames both sides have, so whatever the
        // source can't fill is silenced beforehand.
        if (channels < to.channels || frames < to.frames)
            zero(to);
        for (size_t c = 0; c < channels; ++c) {
            const float* in = from.block(c);
            float* out = to.block(c);
            for (size_t f = 0; f < frames; ++f)
                out[to.index(c, f)] = in[from.index(c, f)];
        }
    }
    destination.setSampleRate(source.getSampleRate());
}

void clearCallerBuffer(AudioBuffer<float>& buffer) noexcept {
    const SampleView view = viewOf(buffer);
    if (view.usable())
        zero(view);
}

namespace {

// The blocks of a caller's buffer and the samples in each.
struct Blocks {
    float* const* pointers = nullptr;
    unsigned count = 0;
    size_t length = 0;
};

// False for more blocks than are compared or a missing block pointer. The loops here stop at the
// first answer: they run over a handful of blocks, where set-up for wide loops would cost more.
inline bool blocksOf(const AudioBuffer<float>& buffer, Blocks& blocks) noexcept {
    const bool interleaved = buffer.getIsInterleaved();
    const unsigned channels = buffer.getNumberOfChannels();
    blocks.pointers = buffer.getWritePointer();
    // Two channels of 128 frames make one block of 256 samples when interleaved, or two blocks of
    // 128 when planar. The limit below counts blocks, so interleaved audio passes it with any
    // number of channels.
    blocks.count = interleaved ? 1u : channels;
    blocks.length = interleaved ? size_t{channels} * buffer.getNumberOfFrames() : size_t{buffer.getNumberOfFrames()};
    if (blocks.count > kMaxLentChannels || blocks.pointers == nullptr)
        return false;
    for (unsigned b = 0; b < blocks.count; ++b)
        if (blocks.pointers[b] == nullptr)
            return false;
    return true;
}

inline bool overlap(const float* a, size_t aLength, const float* b, size_t bLength) noexcept {
    // The ranges are half open: blocks that merely touch, such as samples 0 to 3 and 4 to 7, do
    // not overlap.
    return a < b + bLength && b < a + aLength;
}

inline bool apart(const Blocks& a, const Blocks& b) noexcept {
    for (unsigned i = 0; i < a.count; ++i)
        for (unsigned j = 0; j < b.count; ++j)
            if (overlap(a.pointers[i], a.length, b.pointers[j], b.length))
                return false;
    return true;
}

// Lending needs a planar buffer of exactly the view's channel and frame counts, since the caller's
// blocks take the place of the view's without any conversion.
inline bool fits(const AudioBuffer<float>& caller, const Blocks& blocks, const AudioBuffer<float>* view) noexcept {
    if (view == nullptr || caller.getIsInterleaved() || view->getIsInterleaved() || blocks.count == 0 ||
        caller.getNumberOfChannels() != view->getNumberOfChannels() ||
        caller.getNumberOfFrames() != view->getNumberOfFrames())
        return false;
    // A caller may pass one pointer for two channels; written in place, one channel would then
    // overwrite the other.
    for (unsigned i = 0; i + 1 < blocks.count; ++i)
        for (unsigned j = i + 1; j < blocks.count; ++j)
            if (overlap(blocks.pointers[i], blocks.length, blocks.pointers[j], blocks.length))
                return false;
    return true;
}

} // namespace

CallerLending planCallerLending(const AudioBuffer<float>* input, const AudioBuffer<float>* inputView,
                                const AudioBuffer<float>* output, const AudioBuffer<float>* outputView) noexcept {
    CallerLending plan;
    Blocks in;
    Blocks out;
    if ((input != nullptr && !blocksOf(*input, in)) || (output != nullptr && !blocksOf(*output, out)))
        return plan;
    // When input and output share memory, neither is lent: writing the output would change input
    // samples that may still be read.
    if (input != nullptr && output != nullptr && !apart(in, out))
        return plan;
    // From here each side is decided alone, so the input may be lent while the output is copied,
    // or the reverse.
    plan.input = input != nullptr && fits(*input, in, inputView);
    plan.output = output != nullptr && fits(*output, out, outputView);
    return plan;
}

bool callerFormatsAgree(const AudioBusFormatList& formats) noexcept {
    const uint32_t count = formats.getNumberOfBuses();
    if (count == 0)
        return true;
    const AudioBusFormat& first = formats.getBusFormat(0);
    // Starting at bus 0 compares it with itself, which is how its own zero rate is caught. Buses
    // at 48000 and 44100 are refused here; equal rates with 128 and 256 frames fail in the next
    // loop.
    for (uint32_t i = 0; i < count; ++i) {
        const AudioBusFormat& format = formats.getBusFormat(i);
        if (format.sampleRate == 0 || format.sampleRate != first.sampleRate)
            return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const AudioBusFormat& format = formats.getBusFormat(i);
        if (format.numberOfFrames == 0 || format.numberOfFrames != first.numberOfFrames)
            return false;
    }
    return true;
}

ZVAny callerMutedPropertyInfo() {
    return TypeInfoEntry::property(PROPERTY_TYPE_BOOLEAN, false, "Enables or disables muting.", ZVAny(false));
}

// The returned function holds a reference to the flag, not a copy, so each call reads the current
// value and the flag must outlive it. The same lifetime rule binds the setter.
ZVAny callerMutedGetter(const std::atomic<bool>& flag) {
    return ZVAny([&flag]() -> Result<ZVAny> { return ZVAny(flag.load()); });
}

ZVAny callerMutedSetter(std::atomic<bool>& flag) {
    return ZVAny([&flag](const ZVAny& value) -> Result<void> {
        flag.store(ZVAny::convert<bool>(value));
        return {};
    });
}

} // namespace zentrova
