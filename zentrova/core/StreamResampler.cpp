/*
 * Converts interleaved float audio between two sample rates with one libsamplerate linear
 * converter. setRatio has to succeed before process, which hands the stored ratio to the library
 * on each call. Input passes through the stage before conversion, and the stage then learns how
 * much was consumed, so reset clears converter and stage together.
 */
#include <zentrova/core/StreamResampler.h>

#include <zentrova/core/ResamplerStage.h>

#include <samplerate.h>

#include <stdexcept>

namespace zentrova::resampler {

struct StreamResampler::Impl {
    // A count below 1 becomes 0, since casting -1 to unsigned would give a huge channel count.
    explicit Impl(int numberOfChannels) : stage(numberOfChannels >= 1 ? static_cast<unsigned>(numberOfChannels) : 0) {}

    SRC_STATE* state = nullptr;
    ResamplerStage stage;
    double ratio = 0.0;
    int32_t inputSampleRate = 0;
    int32_t outputSampleRate = 0;

    // The state is still null here when the StreamResampler constructor throws.
    ~Impl() {
        if (state != nullptr) {
            src_delete(state);
        }
    }
};

StreamResampler::StreamResampler(int numberOfChannels) : impl_(std::make_unique<Impl>(numberOfChannels)) {
    int error = 0;
    impl_->state = numberOfChannels >= 1 ? src_new(SRC_LINEAR, numberOfChannels, &error) : nullptr;
    if (impl_->state == nullptr) {
        throw std::runtime_error("Failed to create SRC state");
    }
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
StreamResampler::~StreamResampler() = default;

int StreamResampler::getNumberOfChannels() const noexcept {
    return src_get_channels(impl_->state);
}

int StreamResampler::getInputSampleRate() const noexcept {
    return impl_->inputSampleRate;
}

int StreamResampler::getOutputSampleRate() const noexcept {
    return impl_->outputSampleRate;
}

double StreamResampler::getRatio() const noexcept {
    return impl_->ratio;
}

void StreamResampler::setRatio(int inputSampleRate, int outputSampleRate) {
    if (inputSampleRate == impl_->inputSampleRate && outputSampleRate == impl_->outputSampleRate) {
        return;
    }
    // A negative pair could still give a valid positive ratio; a rate below 1 is never meant.
    if (inputSampleRate < 1 || outputSampleRate < 1) {
        throw std::runtime_error("Invalid SRC ratio");
    }
    // Without the casts, 44100 to 48000 would divide as integers and give 1 instead of about
    // 1.088.
    const double ratio = static_cast<double>(outputSampleRate) / static_cast<double>(inputSampleRate);
    if (src_is_valid_ratio(ratio) == 0) {
        throw std::runtime_error("Invalid SRC ratio");
    }
    // Stored after both checks, so a refused pair leaves the previous ratio and rates in force.
    impl_->ratio = ratio;
    impl_->inputSampleRate = inputSampleRate;
    impl_->outputSampleRate = outputSampleRate;
}

void StreamResampler::process(const float* input, int inputFrames, float* output, int maxOutputFrames,
                              bool endOfInput, int64_t& framesUsed, int64_t& framesGenerated) {
    // Zeroed first, so the counts are 0 whichever throw follows.
    framesUsed = 0;
    framesGenerated = 0;
    if (impl_->inputSampleRate == 0 || impl_->outputSampleRate == 0) {
        throw std::runtime_error("Input and output sample rates must be set before processing");
    }
    SRC_DATA data{};
    data.input_frames = inputFrames < 0 ? 0 : inputFrames;
    data.data_in = impl_->stage.prepare(input, data.input_frames);
    data.data_out = output;
    data.output_frames = maxOutputFrames < 0 ? 0 : maxOutputFrames;
    data.end_of_input = endOfInput ? 1 : 0;
    // After a setRatio between calls, src_process glides to the new ratio across the block rather
    // than stepping.
    data.src_ratio = impl_->ratio;
    if (src_process(impl_->state, &data) != 0) {
        throw std::runtime_error("Failed to process SRC data");
    }
    impl_->stage.converted(data.data_in, data.input_frames, data.input_frames_used);
    // Can be below inputFrames when the output fills first; the caller then passes the remaining
    // frames again.
    framesUsed = data.input_frames_used;
    framesGenerated = data.output_frames_gen;
}

void StreamResampler::reset() {
    if (src_reset(impl_->state) != 0) {
        throw std::runtime_error("Failed to reset SRC state");
    }
    impl_->stage.reset();
}

} // namespace zentrova::resampler
