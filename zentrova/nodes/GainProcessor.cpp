#include <zentrova/nodes/GainProcessor.h>

#include <algorithm>
#include <cstddef>

namespace zentrova {

namespace {

// Frames whose factors are computed ahead into a stack array, so the channel loops run over
// plain arrays.
constexpr unsigned kChunkFrames = 64;

struct ChannelView {
    const float* input;
    float* output;
    std::size_t inputStride;
    std::size_t outputStride;
};

ChannelView channelView(const AudioBuffer<float>& input, AudioBuffer<float>& output, unsigned channel) noexcept {
    const bool inInterleaved = input.getIsInterleaved();
    const bool outInterleaved = output.getIsInterleaved();
    return {input.getReadPointer(channel) + (inInterleaved ? channel : 0u),
            output.getWritePointer(channel) + (outInterleaved ? channel : 0u),
            inInterleaved ? input.getNumberOfChannels() : 1u, outInterleaved ? output.getNumberOfChannels() : 1u};
}

} // namespace

GainProcessor::GainProcessor(float gain, unsigned rampDurationMs) noexcept {
    ramp_.setValue(gain);
    ramp_.setTargetValue(gain);
    ramp_.setRampDurationMs(rampDurationMs);
}

void GainProcessor::reset(float gain, unsigned sampleRate) noexcept {
    ramp_.setValue(gain);
    ramp_.setTargetValue(gain);
    ramp_.setSampleRate(sampleRate);
    // Setting the value started a countdown toward an equal target; it is not a glide.
    ramp_.process(ramp_.getRemainingSamplesToTargetValue());
}

void GainProcessor::update(float gain, unsigned rampDurationMs) noexcept {
    if (ramp_.getRampDurationMs() != rampDurationMs)
        ramp_.setRampDurationMs(rampDurationMs);
    ramp_.setTargetValue(gain);
}

void GainProcessor::process(const AudioBuffer<float>& input, AudioBuffer<float>& output) noexcept {
    const unsigned frames = std::min(input.getNumberOfFrames(), output.getNumberOfFrames());
    const unsigned channels = std::min(input.getNumberOfChannels(), output.getNumberOfChannels());
    if (channels == 0)
        return;

    float factors[kChunkFrames];
    unsigned frame = 0;
    while (frame < frames) {
        if (ramp_.getRemainingSamplesToTargetValue() == 0) {
            // At rest: one factor for the rest of the block.
            const float factor = ramp_.process(1);
            for (unsigned c = 0; c < channels; ++c) {
                const ChannelView v = channelView(input, output, c);
                for (unsigned f = frame; f < frames; ++f)
                    v.output[f * v.outputStride] = v.input[f * v.inputStride] * factor;
            }
            return;
        }
        const unsigned count = std::min(kChunkFrames, frames - frame);
        for (unsigned i = 0; i < count; ++i)
            factors[i] = ramp_.process(1);
        for (unsigned c = 0; c < channels; ++c) {
            const ChannelView v = channelView(input, output, c);
            for (unsigned i = 0; i < count; ++i) {
                const std::size_t f = frame + i;
                v.output[f * v.outputStride] = v.input[f * v.inputStride] * factors[i];
            }
        }
        frame += count;
    }
}

} // namespace zentrova
