#pragma once

#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace zentrova {

// The built-in node "Zentrova.Resampler": converts a mono bus from one sample rate to another between
// two nodes (linear interpolation). "inputSampleRate" is the rate required of the input,
// "outputSampleRate" the rate given to the output; the frame counts of the two sides follow from the
// rates and must come out whole.
//
// Control thread: construction and the rate setters (single words, for while the graph does not
// process). Audio thread: setBusFormat and process.
class ResamplerNode : public SingleBusAudioProcessorNode {
public:
    // Scanning read: "inputSampleRate", "outputSampleRate"; other keys are logged.
    explicit ResamplerNode(const ZVAnyMap& config);
    ~ResamplerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    void setInputSampleRate(unsigned rate) noexcept { inputSampleRate_.store(rate); }
    void setOutputSampleRate(unsigned rate) noexcept { outputSampleRate_.store(rate); }
    unsigned getInputSampleRate() const noexcept { return inputSampleRate_.load(); }
    unsigned getOutputSampleRate() const noexcept { return outputSampleRate_.load(); }

    // frames x toRate / fromRate in single precision.
    static float getNumberOfFrames(unsigned fromRate, unsigned toRate, unsigned frames) noexcept;

    // One channel on either side: a bus of more is split into mono buses, each resampled alone.
    static constexpr uint32_t CHANNELS = 1;
    std::optional<uint32_t> getChannelsPerBus() const override { return CHANNELS; }

    // Derives the unknown side from the known one by the configured rates; each refusal is logged.
    // Blocks above the node frame limit are refused on either side.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Equal rates copy; otherwise the whole input block is converted as a final chunk, and output
    // frames beyond what the conversion gave are zero. Always true.
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    bool deriveOutput(const AudioBusFormat& input, AudioBusFormat& output);
    bool deriveInput(AudioBusFormat& input, const AudioBusFormat& output);

    std::atomic<uint32_t> inputSampleRate_{0};
    std::atomic<uint32_t> outputSampleRate_{0};
    // The converter's storage, counted against the buffered-audio budget before it is allocated.
    ResourceLimits::BufferedAudio held_;
    // Audio thread only.
    Resampler resampler_;
};

} // namespace zentrova
