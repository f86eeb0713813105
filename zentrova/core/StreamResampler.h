#pragma once

#include <cstdint>
#include <memory>

namespace zentrova::resampler {

// A thin wrapper of one linear libsamplerate converter for a fixed channel count (samples
// interleaved) that turns every library failure into a std::runtime_error. One thread at a time;
// process and reset allocate nothing. Blocks of any size, a single frame included, convert as the
// same frames would in one block (see ResamplerStage).
class StreamResampler {
public:
    // Control thread. Throws "Failed to create SRC state" when the converter cannot be made
    // (for example for a channel count below 1).
    explicit StreamResampler(int numberOfChannels);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    int getNumberOfChannels() const noexcept;
    // 0 until the first successful setRatio.
    int getInputSampleRate() const noexcept;
    int getOutputSampleRate() const noexcept;
    double getRatio() const noexcept;

    // Stores output / input as the ratio when the pair differs from the stored one. A rate below 1
    // or a ratio the library refuses (outside 1/256..256) throws "Invalid SRC ratio" and keeps the
    // previous ratio and rates.
    void setRatio(int inputSampleRate, int outputSampleRate);

    // One conversion of up to inputFrames interleaved frames into at most maxOutputFrames.
    // Throws "Input and output sample rates must be set before processing" before setRatio, and
    // "Failed to process SRC data" when the library refuses; the counts are 0 then.
    void process(const float* input, int inputFrames, float* output, int maxOutputFrames, bool endOfInput,
                 int64_t& framesUsed, int64_t& framesGenerated);

    // Forgets the converter's position and held samples. Throws "Failed to reset SRC state".
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova::resampler
