#pragma once

#include <cstdint>
#include <memory>

namespace zentrova::audio {

// Rate conversion between two block sizes: interleaved blocks go in at one rate, the converted
// frames wait in a ring, and blocks of another size come out at the other rate. The graph runs
// one before and one after itself when it has a fixed rate.
//
// Built on a control thread; after that pushBuffer, popBuffer and the counts allocate nothing and
// run on the audio thread, one thread at a time. Failures throw std::runtime_error with the
// converter's texts or "FIFO underflow".
class ResamplingFIFO {
public:
    // Throws std::invalid_argument for negative counts, std::length_error when channels x frames
    // does not fit, std::runtime_error "Failed to create SRC state" for fewer than one channel.
    ResamplingFIFO(int numberOfChannels, int maxNumberOfFrames);
    ~ResamplingFIFO();
    ResamplingFIFO(const ResamplingFIFO&) = delete;
    ResamplingFIFO& operator=(const ResamplingFIFO&) = delete;

    int getNumberOfChannels() const noexcept;
    int getMaxNumberOfFrames() const noexcept;
    int getInputSampleRate() const noexcept;
    int getOutputSampleRate() const noexcept;

    // Sets the converter's rates (its "Invalid SRC ratio" passes through). A new output rate resets
    // the converter and drops the waiting frames; a new input rate alone keeps both.
    void setRatio(int inputSampleRate, int outputSampleRate);
    // Resets the converter and drops the waiting frames.
    void reset();

    // Converted frames waiting to be popped.
    int getNumberOfFramesReady() const noexcept;

    // Converts interleaved input frames into the ring and returns the input frames taken. The
    // converter never gets more output room than the ring has free, so nothing converted is
    // dropped; a result below frames means the ring is full.
    int64_t pushBuffer(const float* input, int frames);

    // Moves frames converted frames into output, or throws "FIFO underflow" and moves nothing when
    // fewer are ready.
    void popBuffer(float* output, int frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova::audio
