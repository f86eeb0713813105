/*
 * Converts sample rates with one libsamplerate converter per channel count and keeps unused input
 * in a ring for the next call. Most entry points prepare or check their input and end in
 * convert(), which works straight from the caller's block while the ring is empty and through the
 * ring otherwise. The overload that reports framesUsed calls run() itself and leaves the ring
 * alone. All of them share one request struct and the scratch buffers, so calls must not overlap.
 * Between unrelated signals, reset() clears converters, stages and ring together.
 */
#include <zentrova/core/Resampler.h>

#include <zentrova/core/AudioBufferConversion.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResamplerStage.h>
#include <zentrova/core/RingBuffer.h>
#include <zentrova/core/SampleConversion.h>

#include <samplerate.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

// Upper limits for the vector overload, counted in samples over all channels: stereo gets at most
// 6000 input frames and 24000 output frames per call, less when the capacity is smaller.
constexpr uint32_t kChunkSamples = 12000;
constexpr uint32_t kChunkOutputSamples = 48000;

uint32_t checkedSamples(unsigned channels, unsigned frames) {
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. The largest 32-bit value
    // is refused too, because the ring's storage needs capacity + 1 slots.
    const uint64_t samples = static_cast<uint64_t>(channels) * frames;
    if (samples >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Resampler of " + std::to_string(channels) + " channels and " +
                                std::to_string(frames) + " frames is too large");
    }
    return static_cast<uint32_t>(samples);
}

} // namespace

// Declaration order is initialization order here: capacity is checked before any storage is sized
// from it, and heldOver comes after heldOverStorage because it works in that buffer.
struct Resampler::Impl {
    Impl(unsigned channels, unsigned frames, buffer::Paging paging)
        : capacity(checkedSamples(channels, frames)), inputScratch(channels, frames, paging),
          outputScratch(channels, frames, paging), heldOverStorage(1, capacity + 1, paging),
          heldOver(capacity, heldOverStorage.getBuffer()) {
        // At least two converters are made, so a resampler sized for mono still has one for
        // stereo.
        const unsigned converters = std::max(2u, channels);
        states.reserve(converters);
        stages.reserve(converters);
        for (unsigned c = 1; c <= converters; ++c) {
            int error = 0;
            SRC_STATE* state = src_new(SRC_LINEAR, static_cast<int>(c), &error);
            if (state == nullptr) {
                // The destructor does not run for an object whose constructor throws, so the
                // states made so far are freed here.
                for (SRC_STATE* made : states) {
                    src_delete(made);
                }
                throw std::runtime_error("Failed to create SRC state");
            }
            states.push_back(state);
            stages.emplace_back(c);
        }
    }
    ~Impl() {
        for (SRC_STATE* state : states) {
            src_delete(state);
        }
    }

    // The converter for a channel count, or null when the count is not served.
    SRC_STATE* converterFor(unsigned numberOfChannels) const noexcept {
        // Count c maps to index c - 1. A count of 0 or one past the last converter gives null,
        // which callers must test before they call run().
        return numberOfChannels >= 1 && numberOfChannels <= states.size() ? states[numberOfChannels - 1]
                                                                          : nullptr;
    }

    // One src_process call of the converter for numberOfChannels through its stage, so a one-frame
    // block converts right; false when the library refuses.
    bool run(unsigned numberOfChannels, const float* input, long frames) noexcept;

    // The core operation; used is the input frames the converter took (held-over ones included).
    uint32_t convert(const float* input, float* output, unsigned inputSampleRate, unsigned outputSampleRate,
                     unsigned inputFrames, unsigned maxOutputFrames, unsigned numberOfChannels,
                     bool endOfInput, uint32_t& used) noexcept;

    // Samples over all channels, so 2 channels of 512 frames give 1024. It bounds the ring and
    // both scratch buffers.
    uint32_t capacity;
    // Index c - 1 holds the converter for c channels and the stage its input passes through.
    std::vector<SRC_STATE*> states;
    std::vector<resampler::ResamplerStage> stages;
    // The request shared by all converters. run() fills in only the input side; output pointer,
    // output room, ratio and end flag must be set before it is called.
    SRC_DATA data{};
    // Receives 16-bit input converted to float, and the ring's content before a conversion.
    buffer::AudioData<float> inputScratch;
    // Collects output for the 16-bit view overload and for each step of the vector overload.
    buffer::AudioData<float> outputScratch;
    // The ring's capacity + 1 slots.
    buffer::AudioData<float> heldOverStorage;
    audio::RingBuffer<float> heldOver;
};

namespace {

bool validRates(unsigned inputSampleRate, unsigned outputSampleRate, double& ratio) noexcept {
    // Tested before the division, so a zero input rate never becomes a divisor.
    if (inputSampleRate == 0 || outputSampleRate == 0) {
        return false;
    }
    ratio = static_cast<double>(outputSampleRate) / static_cast<double>(inputSampleRate);
    return src_is_valid_ratio(ratio) != 0;
}

} // namespace

bool Resampler::Impl::run(unsigned numberOfChannels, const float* input, long frames) noexcept {
    resampler::ResamplerStage& stage = stages[numberOfChannels - 1];
    // For a lone frame this points into the stage's own copy, not at the caller's block.
    data.data_in = stage.prepare(input, frames);
    data.input_frames = frames;
    if (src_process(states[numberOfChannels - 1], &data) != 0) {
        // The stage keeps its remembered frame when the call fails; only a successful conversion
        // moves it on.
        return false;
    }
    // Passes the pointer that was really converted, so the last used frame is looked up in the
    // same memory the converter read.
    stage.converted(data.data_in, frames, data.input_frames_used);
    return true;
}

uint32_t Resampler::Impl::convert(const float* input, float* output, unsigned inputSampleRate,
                                  unsigned outputSampleRate, unsigned inputFrames, unsigned maxOutputFrames,
                                  unsigned numberOfChannels, bool endOfInput, uint32_t& used) noexcept {
    // Cleared first, so that every early return reports no frames used.
    used = 0;
    double ratio = 0.0;
    SRC_STATE* state = converterFor(numberOfChannels);
    if (state == nullptr || !validRates(inputSampleRate, outputSampleRate, ratio)) {
        return 0;
    }
    const uint64_t inputSamples = static_cast<uint64_t>(inputFrames) * numberOfChannels;
    data.data_out = output;
    data.output_frames = static_cast<long>(maxOutputFrames);
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = ratio;

    // The ring stores bare samples without their channel count. Input held under one count would
    // be split into wrong frames under another, so a change of count needs a reset() in between.
    const uint32_t held = heldOver.getAvailableItemsToConsume();
    if (held == 0) {
        // Nothing held over: convert straight from the caller's block and keep only what is left.
        // The converter sees the same frames as through the ring, one copy fewer.
        if (!run(numberOfChannels, inputFrames != 0 ? input : inputScratch.getBuffer(),
                 static_cast<long>(inputFrames))) {
            // A block refused on this path is not put into the ring.
            return 0;
        }
        used = static_cast<uint32_t>(data.input_frames_used);
        // Counted in samples: of 512 stereo frames with 500 used, 1024 - 1000 = 24 are left.
        const uint64_t leftOver = inputSamples - static_cast<uint64_t>(used) * numberOfChannels;
        if (leftOver != 0) {
            const uint32_t room = heldOver.getAvailableItemsToProduce();
            // Rounds the room down to whole frames, so 25 free slots take 24 stereo samples. A
            // split frame would swap the channels of everything after it.
            const uint32_t kept =
                static_cast<uint32_t>(std::min<uint64_t>(leftOver, room - room % numberOfChannels));
            heldOver.produce(input + static_cast<std::size_t>(used) * numberOfChannels, kept);
        }
        return static_cast<uint32_t>(data.output_frames_gen);
    }

    // Held-over input leads: append the new block (whole frames, as far as the room goes), then
    // convert everything held from the scratch.
    const uint32_t room = heldOver.getAvailableItemsToProduce();
    const uint32_t appended =
        static_cast<uint32_t>(std::min<uint64_t>(inputSamples, room - room % numberOfChannels));
    // Must come before the read below: the 16-bit overloads pass inputScratch itself as input, and
    // the read overwrites it.
    heldOver.produce(input, appended);
    const uint32_t frames = heldOver.getAvailableItemsToConsume() / numberOfChannels;
    heldOver.read(inputScratch.getBuffer(), frames * numberOfChannels);
    if (!run(numberOfChannels, inputScratch.getBuffer(), static_cast<long>(frames))) {
        // A converter that refuses this input would refuse it again: drop it rather than let
        // it block every later call.
        heldOver.discard(heldOver.getAvailableItemsToConsume());
        return 0;
    }
    used = static_cast<uint32_t>(data.input_frames_used);
    // Removes only what the converter took. With 100 stereo frames held, 412 appended and 510
    // used, 4 samples stay to lead the next call.
    heldOver.discard(used * numberOfChannels);
    return static_cast<uint32_t>(data.output_frames_gen);
}

Resampler::Resampler(unsigned maxNumberOfChannels, unsigned maxNumberOfFrames, buffer::Paging paging)
    : impl_(std::make_unique<Impl>(maxNumberOfChannels, maxNumberOfFrames, paging)) {}

Resampler::~Resampler() = default;

uint64_t Resampler::storageBytes(unsigned maxNumberOfChannels, unsigned maxNumberOfFrames) noexcept {
    // The input and output scratch, and the held-over ring with its one spare slot.
    const uint64_t samples = uint64_t(maxNumberOfChannels) * maxNumberOfFrames;
    // For 2 channels of 512 frames this is 3 x 1024 + 1 = 3073 floats.
    return (3 * samples + 1) * sizeof(float);
}

uint32_t Resampler::process(const float* input, float* output, unsigned inputSampleRate,
                            unsigned outputSampleRate, unsigned inputFrames, unsigned maxOutputFrames,
                            unsigned numberOfChannels, bool endOfInput) noexcept {
    // Not reported to the caller, since unused frames wait in the ring and must not be passed in
    // again.
    uint32_t used = 0;
    return impl_->convert(input, output, inputSampleRate, outputSampleRate, inputFrames, maxOutputFrames,
                          numberOfChannels, endOfInput, used);
}

uint32_t Resampler::process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                            unsigned inputSampleRate, unsigned outputSampleRate) noexcept {
    // Planar views keep only one channel in block 0; the converter reads whole frames from it.
    if (!input.isMono() && !input.getIsInterleaved()) {
        return 0;
    }
    if (!output.isMono() && !output.getIsInterleaved()) {
        return 0;
    }
    // Frames are written with the input's channel count, so the output view must have the same
    // count.
    return process(input.getReadPointer(0), output.getWritePointer(0), inputSampleRate, outputSampleRate,
                   input.getNumberOfFrames(), output.getNumberOfFrames(), input.getNumberOfChannels(), true);
}

uint32_t Resampler::process(const AudioBuffer<short>& input, AudioBuffer<short>& output,
                            unsigned inputSampleRate, unsigned outputSampleRate) noexcept {
    const uint64_t inputSamples =
        static_cast<uint64_t>(input.getNumberOfChannels()) * input.getNumberOfFrames();
    const uint64_t outputSamples =
        static_cast<uint64_t>(output.getNumberOfChannels()) * output.getNumberOfFrames();
    // Both directions pass through scratch of fixed size, so each view has to fit on its own.
    if (inputSamples > impl_->capacity || outputSamples > impl_->capacity) {
        return 0;
    }
    if ((!input.isMono() && !input.getIsInterleaved()) || (!output.isMono() && !output.getIsInterleaved())) {
        return 0;
    }
    AudioBuffer<float> floatInput(input.getNumberOfChannels(), input.getNumberOfFrames(), inputSampleRate,
                                  impl_->inputScratch.getBuffer());
    shortIntToFloat(input, floatInput);
    AudioBuffer<float> floatOutput(output.getNumberOfChannels(), output.getNumberOfFrames(), outputSampleRate,
                                   impl_->outputScratch.getBuffer());
    const uint32_t generated = process(floatInput, floatOutput, inputSampleRate, outputSampleRate);
    floatToShortInt(floatOutput, output);
    return generated;
}

uint32_t Resampler::process(const short* input, float* output, unsigned inputSampleRate,
                            unsigned outputSampleRate, unsigned inputFrames, unsigned maxOutputFrames,
                            unsigned numberOfChannels, bool endOfInput) noexcept {
    // Also keeps the 32-bit product passed to the conversion below from wrapping.
    if (static_cast<uint64_t>(inputFrames) * numberOfChannels > impl_->capacity) {
        return 0;
    }
    float* scratch = impl_->inputScratch.getBuffer();
    conversion::shortIntToFloat(input, scratch, inputFrames * numberOfChannels);
    return process(scratch, output, inputSampleRate, outputSampleRate, inputFrames, maxOutputFrames,
                   numberOfChannels, endOfInput);
}

uint32_t Resampler::process(const float* input, float* output, unsigned inputSampleRate,
                            unsigned outputSampleRate, unsigned inputFrames, unsigned maxOutputFrames,
                            unsigned numberOfChannels, bool endOfInput, uint32_t& framesUsed,
                            uint32_t& framesGenerated) noexcept {
    framesUsed = 0;
    framesGenerated = 0;
    double ratio = 0.0;
    SRC_STATE* state = impl_->converterFor(numberOfChannels);
    if (state == nullptr || !validRates(inputSampleRate, outputSampleRate, ratio)) {
        return 0;
    }
    SRC_DATA& data = impl_->data;
    data.data_out = output;
    data.output_frames = static_cast<long>(maxOutputFrames);
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = ratio;
    // A call without input may carry a null pointer; the scratch address stands in, and with 0
    // frames nothing is converted from it.
    if (!impl_->run(numberOfChannels, inputFrames != 0 ? input : impl_->inputScratch.getBuffer(),
                    static_cast<long>(inputFrames))) {
        return 0;
    }
    // Unused frames are not kept on this path. With 512 frames given and 500 used, the caller
    // passes the last 12 again.
    framesUsed = static_cast<uint32_t>(data.input_frames_used);
    framesGenerated = static_cast<uint32_t>(data.output_frames_gen);
    return framesGenerated;
}

std::size_t Resampler::process(const std::vector<float>& input, std::vector<float>& output,
                               unsigned inputSampleRate, unsigned outputSampleRate,
                               unsigned numberOfChannels) {
    double ratio = 0.0;
    // Rules out a channel count of 0 before the divisions below.
    if (impl_->converterFor(numberOfChannels) == nullptr ||
        !validRates(inputSampleRate, outputSampleRate, ratio)) {
        return 0;
    }
    // Chunks are whole frames of at most 12000 samples, and both they and the output fit the
    // fixed scratch.
    const uint32_t chunkFrames = std::min(kChunkSamples, impl_->capacity) / numberOfChannels;
    const uint32_t outputFrames = std::min(kChunkOutputSamples, impl_->capacity) / numberOfChannels;
    // A capacity of 1 sample holds no stereo frame. Without this return, chunks of 0 frames would
    // never move the position forward.
    if (chunkFrames == 0 || outputFrames == 0) {
        return 0;
    }
    // Samples after the last whole frame are ignored: 7 stereo samples make 3 frames.
    const std::size_t totalFrames = input.size() / numberOfChannels;
    float* scratch = impl_->outputScratch.getBuffer();
    std::size_t generatedTotal = 0;
    // Copies the scratch out before the next conversion overwrites it. The total counts frames,
    // while the insert counts samples.
    auto append = [&](uint32_t frames) {
        output.insert(output.end(), scratch, scratch + static_cast<std::size_t>(frames) * numberOfChannels);
        generatedTotal += frames;
    };

    for (std::size_t position = 0; position < totalFrames;) {
        const uint32_t frames =
            static_cast<uint32_t>(std::min<std::size_t>(chunkFrames, totalFrames - position));
        // Only the final chunk ends the input; an earlier end flag would cut the signal at a chunk
        // border.
        const bool last = position + frames == totalFrames;
        uint32_t used = 0;
        uint32_t generated =
            impl_->convert(input.data() + position * numberOfChannels, scratch, inputSampleRate,
                           outputSampleRate, frames, outputFrames, numberOfChannels, last, used);
        append(generated);
        // Moves past the whole chunk even if the converter used less, because convert() has put
        // the rest into the ring for the loop below. Mono at eight times the rate wants 96000
        // output frames for a 12000-frame chunk but gets 48000 per call, so about half the chunk
        // waits there.
        position += frames;
        // Above four times the input rate a chunk's output does not fit the scratch at once: keep
        // converting what was held over (and, at the end, what the converter still holds) until
        // a call makes no progress.
        while (impl_->heldOver.getAvailableItemsToConsume() >= numberOfChannels || (last && generated > 0)) {
            generated = impl_->convert(nullptr, scratch, inputSampleRate, outputSampleRate, 0, outputFrames,
                                       numberOfChannels, last, used);
            append(generated);
            // A call that used input without generating output still made progress, so both counts
            // must be 0 to stop. A refused call reports both as 0 and ends the loop too.
            if (generated == 0 && used == 0) {
                break;
            }
        }
    }
    return generatedTotal;
}

void Resampler::reset() noexcept {
    for (SRC_STATE* state : impl_->states) {
        src_reset(state);
    }
    // A reset converter has forgotten its last frame, so each stage must forget it as well, or a
    // lone first frame would be blended with the old signal.
    for (resampler::ResamplerStage& stage : impl_->stages) {
        stage.reset();
    }
    impl_->heldOver.clear();
}

uint32_t Resampler::getNumberOfBufferedFrames() const noexcept {
    return impl_->heldOver.getAvailableItemsToConsume();
}

} // namespace zentrova
