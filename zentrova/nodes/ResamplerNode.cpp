/*
 * Converts mono blocks between two sample rates, with a frame count that changes along with the
 * rate. Negotiation derives one side's format from the other: forwards when the input is known,
 * otherwise backwards from the output. Either way the derived frame count must be whole and within
 * the limit, so that input and output blocks cover the same length of time. process then takes the
 * rates from the buffers themselves and fills whatever the converter leaves open with silence.
 */
#include <zentrova/nodes/ResamplerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/nodes/NodeLimits.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zentrova {

namespace {

// The distance is measured to the whole number towards zero, so a result just below one, such as
// 479.99997, counts as fractional too. From 2 upwards neighbouring floats lie further apart than
// epsilon, so there the tolerance lets no fraction through.
bool hasFraction(float frames) noexcept {
    return std::fabs(frames - std::trunc(frames)) > std::numeric_limits<float>::epsilon();
}

// The derive methods call this twice, for the given frame count and for the derived one, because a
// higher target rate can push a permitted count over the limit: 30000 frames doubled are 60000.
// The message rounds up, so a count slightly above the maximum is not shown as equal to it.
bool withinFrameLimit(float frames) {
    if (frames <= static_cast<float>(NODE_MAX_NUMBER_OF_FRAMES))
        return true;
    return FormatRefusal::refuse([frames] {
        const double shown = std::ceil(static_cast<double>(frames));
        return "[ResamplerNode] Number of frames " + std::to_string(static_cast<uint64_t>(shown)) +
               " exceeds the maximum of " + std::to_string(NODE_MAX_NUMBER_OF_FRAMES) + ".";
    });
}

} // namespace

// held_ and resampler_ are given the same channel and frame counts, so that the storage counted is
// the storage built; change them together.
ResamplerNode::ResamplerNode(const ZVAnyMap& config)
    : held_(Resampler::storageBytes(2, NODE_MAX_NUMBER_OF_FRAMES), "A resampler node's converter"),
      resampler_(2, NODE_MAX_NUMBER_OF_FRAMES) {
    logUnknownKeys(config, {"inputSampleRate", "outputSampleRate"},
                   "[ResamplerNode] Unknown configuration key: ");
    if (const ZVAny* value = config.find("inputSampleRate"))
        inputSampleRate_.store(ZVAny::convert<unsigned>(*value));
    if (const ZVAny* value = config.find("outputSampleRate"))
        outputSampleRate_.store(ZVAny::convert<unsigned>(*value));
}

ResamplerNode::~ResamplerNode() = default;

NodeTypeInfo ResamplerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Resampler";
    info.displayName = "Resampler";
    info.description =
        "Resamples audio between two audio nodes running with different sample rates. At least "
        "one of the input and output sample rate settings has to be set.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    return info;
}

float ResamplerNode::getNumberOfFrames(unsigned fromRate, unsigned toRate, unsigned frames) noexcept {
    // Divides in floating point because the callers must see the fraction that integer division
    // would drop. From 44100 to 48000, 441 frames give 480, while 512 give about 557.28 and are
    // refused.
    return static_cast<float>(toRate) * static_cast<float>(frames) / static_cast<float>(fromRate);
}

bool ResamplerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    // A set input takes precedence, and an output format that was set as well is overwritten. With
    // neither side set the answer is false, without a message.
    return input.isSet() ? deriveOutput(input, output) : output.isSet() && deriveInput(input, output);
}

bool ResamplerNode::deriveOutput(const AudioBusFormat& input, AudioBusFormat& output) {
    const uint32_t inputRate = getInputSampleRate();
    const uint32_t outputRate = getOutputSampleRate();
    if (input.numberOfChannels != CHANNELS) {
        return FormatRefusal::refuse([] {
            return std::string("[ResamplerNode] Input number of channels must be 1 (mono).");
        });
    }
    // A setting of 0 means that the input rate is left open, and the rate of the bus is taken as
    // it comes. The output rate has no such freedom here, since nothing else would supply it.
    if (inputRate != 0 && inputRate != input.sampleRate) {
        return FormatRefusal::refuse([inputRate] {
            return "[ResamplerNode] Input bus sample rate must match inputSampleRate setting " +
                   std::to_string(inputRate) + ".";
        });
    }
    if (outputRate == 0) {
        return FormatRefusal::refuse([] { return std::string("[ResamplerNode] Output sample rate must be defined."); });
    }
    if (!withinFrameLimit(static_cast<float>(input.numberOfFrames)))
        return false;
    // Channels and rate are written before the fraction and limit tests, so after a false answer
    // the output format may be half filled and must not be used.
    output.numberOfChannels = CHANNELS;
    output.sampleRate = outputRate;
    // Uses the rate of the bus, not the setting, which may be 0. From 48000 to 16000, 480 frames
    // become 160.
    const float frames = getNumberOfFrames(input.sampleRate, outputRate, input.numberOfFrames);
    if (hasFraction(frames)) {
        return FormatRefusal::refuse([] {
            return std::string("[ResamplerNode] Output number of frames cannot have fractional part.");
        });
    }
    if (!withinFrameLimit(frames))
        return false;
    output.numberOfFrames = static_cast<uint32_t>(std::ceil(frames));
    return true;
}

// The mirror image of deriveOutput: now the output rate may be left open and the input rate must
// be set. The input is assigned in one step at the end, so a refusal leaves it unchanged.
bool ResamplerNode::deriveInput(AudioBusFormat& input, const AudioBusFormat& output) {
    const uint32_t inputRate = getInputSampleRate();
    const uint32_t outputRate = getOutputSampleRate();
    if (output.numberOfChannels != CHANNELS) {
        return FormatRefusal::refuse([] {
            return std::string("[ResamplerNode] Output number of channels must be 1 (mono).");
        });
    }
    if (outputRate != 0 && outputRate != output.sampleRate) {
        return FormatRefusal::refuse([outputRate] {
            return "[ResamplerNode] Output bus sample rate must match outputSampleRate setting " +
                   std::to_string(outputRate) + ".";
        });
    }
    if (inputRate == 0) {
        return FormatRefusal::refuse([] { return std::string("[ResamplerNode] Input sample rate must be defined."); });
    }
    if (!withinFrameLimit(static_cast<float>(output.numberOfFrames)))
        return false;
    // The output's rate is the one converted from, as the calculation runs backwards: 160 frames
    // at 16000 need 480 at an input rate of 48000.
    const float frames = getNumberOfFrames(output.sampleRate, inputRate, output.numberOfFrames);
    if (hasFraction(frames)) {
        return FormatRefusal::refuse([] {
            return std::string("[ResamplerNode] Input number of frames cannot have fractional part.");
        });
    }
    if (!withinFrameLimit(frames))
        return false;
    input = AudioBusFormat(inputRate, CHANNELS, static_cast<uint32_t>(std::ceil(frames)));
    return true;
}

bool ResamplerNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    const AudioBuffer<float>* in = input.getBuffer();
    // Every path answers true, so a missing buffer is not a failure to the caller. The output is
    // tested first because the silence for a missing input needs somewhere to go.
    if (out == nullptr)
        return true;
    if (in == nullptr) {
        out->clear();
        return true;
    }
    const uint32_t inputRate = in->getSampleRate();
    const uint32_t outputRate = out->getSampleRate();
    // Equal rates skip the converter, so the samples pass unchanged and its state is not touched.
    if (inputRate == outputRate) {
        output.copyFrom(input);
        return true;
    }
    const uint32_t generated = resampler_.process(*in, *out, inputRate, outputRate);
    // The converter may give a frame less than the block holds; what it did not write is silence,
    // not the previous block.
    const uint32_t frames = out->getNumberOfFrames();
    // If 479 frames were generated for a block of 480, frame 479 is zeroed in each channel; if
    // none were, the whole block becomes silence.
    for (uint32_t c = 0; c < out->getNumberOfChannels(); ++c)
        for (uint32_t f = std::min(generated, frames); f < frames; ++f)
            out->setSample(c, f, 0.0f);
    return true;
}

} // namespace zentrova
