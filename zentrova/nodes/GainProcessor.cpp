#include <zentrova/nodes/GainProcessor.h>

#include <zentrova/core/VectorMath.h>

#include <algorithm>
#include <cstddef>

namespace zentrova {

namespace {

// Where one channel's samples start in a view, and how many floats apart its frames are.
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

// Out of line: the caller's common layouts need none of its registers.
[[gnu::noinline]] void multiplyStrided(const AudioBuffer<float>& input, AudioBuffer<float>& output, unsigned frames,
                                       unsigned channels, float gain) noexcept {
    for (unsigned c = 0; c < channels; ++c) {
        const ChannelView v = channelView(input, output, c);
        math::VectorMath::multiply(v.input, v.inputStride, v.output, v.outputStride, gain, frames);
    }
}

// Every sample times one factor. The loop is chosen once per block from the two layouts rather
// than once per channel.
void multiplyBlock(const AudioBuffer<float>& input, AudioBuffer<float>& output, unsigned frames, unsigned channels,
                   float gain) noexcept {
    const bool inInterleaved = input.getIsInterleaved();
    const bool outInterleaved = output.getIsInterleaved();
    if (!inInterleaved && !outInterleaved) {
        math::VectorMath::multiplyChannels(input.getReadPointer(), output.getWritePointer(), channels, gain, frames);
        return;
    }
    // Two interleaved blocks of one width are one run of frames x channels samples.
    if (inInterleaved && outInterleaved && input.getNumberOfChannels() == channels &&
        output.getNumberOfChannels() == channels) {
        math::VectorMath::multiply(input.getReadPointer(0), output.getWritePointer(0), gain,
                                   static_cast<std::size_t>(frames) * channels);
        return;
    }
    multiplyStrided(input, output, frames, channels, gain);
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

void GainProcessor::checkDuration(unsigned rampDurationMs) noexcept {
    if (ramp_.getRampDurationMs() != rampDurationMs)
        ramp_.setRampDurationMs(rampDurationMs);
    checkedMs_ = rampDurationMs;
    checkedSamples_ = ramp_.getRampDurationSamples();
    checkedRate_ = ramp_.getSampleRate();
}

void GainProcessor::process(const AudioBuffer<float>& input, AudioBuffer<float>& output) noexcept {
    const unsigned frames = std::min(input.getNumberOfFrames(), output.getNumberOfFrames());
    const unsigned channels = std::min(input.getNumberOfChannels(), output.getNumberOfChannels());
    if (channels == 0)
        return;

    // At rest, the common case, the whole block takes the target: no division, no glide set-up.
    if (ramp_.getRemainingSamplesToTargetValue() == 0) {
        multiplyBlock(input, output, frames, channels, ramp_.advance(frames).target);
        return;
    }
    processGliding(input, output, frames, channels);
}

void GainProcessor::processGliding(const AudioBuffer<float>& input, AudioBuffer<float>& output, unsigned frames,
                                   unsigned channels) noexcept {
    // One division for the whole block: the gliding frames first, the target for the rest.
    const math::Ramp::Segment segment = ramp_.advance(frames);
    // Channels glide in pairs, each factor computed once for two channels. Planar blocks, the graph's
    // own, go in one call for every channel; a planar channel on one side of an interleaved one is
    // a block of its own with a stride of one, which the loops take as a contiguous run.
    if (segment.count > 0 && !input.getIsInterleaved() && !output.getIsInterleaved()) {
        math::VectorMath::glideChannels(input.getReadPointer(), output.getWritePointer(), channels, segment.start,
                                        segment.step, segment.count);
    } else if (segment.count > 0) {
        unsigned c = 0;
        for (; c + 1 < channels; c += 2) {
            const ChannelView a = channelView(input, output, c);
            const ChannelView b = channelView(input, output, c + 1);
            math::VectorMath::glidePair(a.input, b.input, a.inputStride, a.output, b.output, a.outputStride,
                                        segment.start, segment.step, segment.count);
        }
        if (c < channels) {
            const ChannelView v = channelView(input, output, c);
            math::VectorMath::glide(v.input, v.inputStride, v.output, v.outputStride, segment.start, segment.step,
                                    segment.count);
        }
    }
    if (segment.count < frames) {
        for (unsigned c = 0; c < channels; ++c) {
            const ChannelView v = channelView(input, output, c);
            math::VectorMath::multiply(v.input + segment.count * v.inputStride, v.inputStride,
                                       v.output + segment.count * v.outputStride, v.outputStride, segment.target,
                                       frames - segment.count);
        }
    }
}

} // namespace zentrova
