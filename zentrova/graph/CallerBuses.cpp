#include <zentrova/graph/CallerBuses.h>

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/TypeInfoEntry.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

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
    size_t index(size_t channel, size_t frame) const {
        return interleaved ? frame * channels + channel : frame;
    }
    bool usable() const {
        if (blocks == nullptr)
            return false;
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
    if (!to.usable())
        return;
    if (!from.usable()) {
        zero(to);
        return;
    }

    const size_t channels = std::min(from.channels, to.channels);
    const size_t frames = std::min(from.frames, to.frames);

    if (!from.interleaved && !to.interleaved) {
        for (size_t c = 0; c < channels; ++c) {
            std::memmove(to.block(c), from.block(c), frames * sizeof(float));
            if (frames < to.frames)
                std::memset(to.block(c) + frames, 0, (to.frames - frames) * sizeof(float));
        }
        for (size_t c = channels; c < to.channels; ++c)
            std::memset(to.block(c), 0, to.frames * sizeof(float));
    } else {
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

// The blocks of a buffer and the samples in each; false for more blocks than are compared or a
// missing block pointer.
bool blocksOf(const AudioBuffer<float>& buffer, float* const*& blocks, size_t& count, size_t& length) noexcept {
    const bool interleaved = buffer.getIsInterleaved();
    blocks = buffer.getWritePointer();
    count = interleaved ? 1 : buffer.getNumberOfChannels();
    length = interleaved ? size_t{buffer.getNumberOfChannels()} * buffer.getNumberOfFrames()
                         : size_t{buffer.getNumberOfFrames()};
    if (count > kMaxLentChannels || blocks == nullptr)
        return false;
    for (size_t b = 0; b < count; ++b)
        if (blocks[b] == nullptr)
            return false;
    return true;
}

bool overlap(const float* a, size_t aLength, const float* b, size_t bLength) noexcept {
    return a < b + bLength && b < a + aLength;
}

} // namespace

bool canLendCallerBuffer(const AudioBuffer<float>& caller, const AudioBuffer<float>& view) noexcept {
    if (caller.getIsInterleaved() || view.getIsInterleaved() ||
        caller.getNumberOfChannels() != view.getNumberOfChannels() ||
        caller.getNumberOfFrames() != view.getNumberOfFrames() || caller.getNumberOfChannels() == 0)
        return false;
    float* const* blocks = nullptr;
    size_t count = 0;
    size_t length = 0;
    if (!blocksOf(caller, blocks, count, length))
        return false;
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            if (overlap(blocks[i], length, blocks[j], length))
                return false;
    return true;
}

bool callerBuffersApart(const AudioBuffer<float>* a, const AudioBuffer<float>* b) noexcept {
    if (a == nullptr || b == nullptr)
        return true;
    float* const* aBlocks = nullptr;
    float* const* bBlocks = nullptr;
    size_t aCount = 0, bCount = 0, aLength = 0, bLength = 0;
    if (!blocksOf(*a, aBlocks, aCount, aLength) || !blocksOf(*b, bBlocks, bCount, bLength))
        return false;
    for (size_t i = 0; i < aCount; ++i)
        for (size_t j = 0; j < bCount; ++j)
            if (overlap(aBlocks[i], aLength, bBlocks[j], bLength))
                return false;
    return true;
}

float** lendChannels(AudioBuffer<float>& view, float** channels) noexcept {
    float** own = view.getWritePointer();
    const unsigned numberOfChannels = view.getNumberOfChannels();
    const unsigned numberOfFrames = view.getNumberOfFrames();
    const unsigned sampleRate = view.getSampleRate();
    // Made again in place rather than assigned from a temporary: the assignment would read back,
    // as wider words, fields that were only just written, a stall on every block. Every bus that
    // holds the view keeps pointing at it.
    std::destroy_at(&view);
    std::construct_at(&view, numberOfChannels, numberOfFrames, false, sampleRate, channels);
    return own;
}

bool callerFormatsAgree(const AudioBusFormatList& formats) noexcept {
    const uint32_t count = formats.getNumberOfBuses();
    if (count == 0)
        return true;
    const AudioBusFormat& first = formats.getBusFormat(0);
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
