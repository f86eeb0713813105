#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/LogRateLimiter.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace zentrova {

class AudioBusList;

namespace audio {
class ResamplingFIFO;
}

// Runs a graph at a fixed rate and block size whatever its caller uses. Each caller block enters a
// resampling FIFO at the caller's rate and leaves it at the graph's rate; every whole graph block
// that has gathered runs the graph (the process callback) once; the graph's output goes through a
// second FIFO back to the caller's rate, and the caller gets its frame count from there. Until the
// FIFO holds a caller block plus what the graph block still gathering will bring, the caller gets
// silence: that start-up latency (about one caller block and one graph block) is what keeps the
// stream from running dry later. Without an input, the graph runs as often as the caller's block
// needs, with no latency beyond the converter's.
//
// It serves at most one input and one output bus. Caller blocks may be planar or interleaved, of up
// to maxNumberOfChannels channels and max(bufferSize, maxNumberOfFrames) frames per side; larger
// ones are refused with silence. The FIFOs are built on the first block that brings a buffer on
// their side (and rebuilt when that side's channel count changes, or the output side's caller rate
// needs a larger one), so that block allocates; after that a block allocates nothing. An output
// FIFO larger than construction counted (a caller above the graph's rate) is counted against the
// buffered-audio budget before it is built; refused, the caller gets silence and a rate-limited
// error log naming the budget, and each later block asks again.
//
// Construction, setProcessCallback and setNumberOfBuses: control thread, while the graph does not
// run. process: the thread that delivers blocks, one at a time. Never throws there: converter
// failures (a caller rate of 0, a ratio the converter refuses) end the block with silence and a
// rate-limited error log.
class AudioGraphResampler {
public:
    using ProcessCallback = std::function<bool(AudioBusList& inputs, AudioBusList& outputs)>;

    // Frames each FIFO can hold at the least.
    static constexpr int32_t MIN_FIFO_FRAMES = 48000;

    // Control thread. Throws std::invalid_argument for a sample rate or buffer size below 1 or no
    // channels, std::runtime_error with the refusal when the storage would take the audio held in
    // memory past maxBufferedAudioBytes (ResourceLimits), and the storage's exceptions when the
    // blocks cannot be held.
    AudioGraphResampler(int32_t sampleRate, int32_t bufferSize, uint32_t maxNumberOfChannels = 2,
                        uint32_t maxNumberOfFrames = 48000);
    ~AudioGraphResampler();
    AudioGraphResampler(const AudioGraphResampler&) = delete;
    AudioGraphResampler& operator=(const AudioGraphResampler&) = delete;

    // Control thread.
    void setProcessCallback(ProcessCallback callback);
    // Control thread, at every start of the graph: the graph's input and output bus counts (0 when
    // its built-in node on that side has no connection).
    void setNumberOfBuses(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses);

    int32_t getSampleRate() const noexcept { return sampleRate_; }
    int32_t getBufferSize() const noexcept { return bufferSize_; }
    uint32_t getNumberOfInputBuses() const noexcept { return numberOfInputBuses_; }
    uint32_t getNumberOfOutputBuses() const noexcept { return numberOfOutputBuses_; }
    uint32_t getMaxNumberOfChannels() const noexcept { return maxNumberOfChannels_; }
    // Largest caller block, in frames, on either side.
    uint32_t getMaxNumberOfFrames() const noexcept { return maxBlockFrames_; }

    // Audio thread. Logs bus-count mismatches, then converts bus 0 of each list (when the graph has
    // a bus on that side). Always true: the graph reports its own failures.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept;
    // Audio thread. The conversion loop on the caller's two buffers; either may be null, which
    // counts as no bus on that side. Always true.
    bool process(AudioBuffer<float>* input, AudioBuffer<float>* output) noexcept;

private:
    // Which sides take part in this block.
    enum class Shape { InputAndOutput, InputOnly, OutputOnly, Nothing };

    bool fitsCapacity(const AudioBuffer<float>* buffer) const noexcept;
    // False when the output FIFO the caller needs would pass the buffered-audio budget.
    bool configureResamplers(const AudioBuffer<float>* input, const AudioBuffer<float>* output);
    // Counts an output FIFO of `channels` x `frames` beyond the share held_ counts for it, once the
    // previous one is gone; false, and nothing counted, when the budget refuses it.
    bool countOutputFifo(int channels, int32_t frames);
    void runInputAndOutput(AudioBuffer<float>& input, AudioBuffer<float>* output);
    void runOutputOnly(AudioBuffer<float>& output);
    // Pushes the caller's block into the input FIFO in as many pieces as needed, running a graph
    // block whenever one has gathered. Stops when a push makes no progress.
    void pushInputBufferToResampler(AudioBuffer<float>& buffer, unsigned outputChannels);
    // One graph block: popInputBufferFromResampler, the callback, pushOutputBufferToResampler.
    void runGraphBlock(unsigned inputChannels, unsigned outputChannels);
    // bufferSize frames from the input FIFO into the planar graph-rate block.
    void popInputBufferFromResampler(AudioBuffer<float>& buffer);
    bool callProcessCallback(AudioBuffer<float>* input, AudioBuffer<float>* output);
    // Graph output block into the output FIFO; false when the FIFO took nothing.
    bool pushOutputBufferToResampler(const AudioBuffer<float>& buffer);
    uint64_t graphBlockInCallerFrames(uint32_t callerRate) const noexcept;
    // The caller's output from the output FIFO once it holds enough, else silence.
    void popOutputOrSilence(AudioBuffer<float>& output, bool graphRunsInBursts);
    // The caller's frame count from the output FIFO into its buffer (mono, interleaved or planar).
    void popOutputBufferFromResampler(AudioBuffer<float>& buffer);
    void logShortPush();

    // Fixed at construction.
    const int32_t sampleRate_;
    const int32_t bufferSize_;
    const uint32_t maxNumberOfChannels_;
    const uint32_t maxBlockFrames_;
    const int32_t inputFifoFrames_;
    // What the stages and the two FIFOs hold (the FIFOs as they are built for a caller at the
    // graph's rate or below), counted against the buffered-audio budget before any of it is
    // allocated: the FIFOs are built on the audio thread, which must not be refused for them.
    ResourceLimits::BufferedAudio held_;

    // Control thread, before the graph runs.
    ProcessCallback processCallback_;
    uint32_t numberOfInputBuses_ = 0;
    uint32_t numberOfOutputBuses_ = 0;

    // Audio thread only.
    // What the output FIFO holds beyond held_'s share for it (a caller above the graph's rate),
    // counted against the budget before the FIFO is built and given back after it goes.
    ResourceLimits::BufferedAudio outputFifoHeld_;
    std::unique_ptr<audio::ResamplingFIFO> inputFIFO_;
    std::unique_ptr<audio::ResamplingFIFO> outputFIFO_;
    bool outputPrimed_ = false; // the caller's output is being served from the output FIFO
    // Interleaved staging of what enters a FIFO. The caller stage also takes the caller's output on
    // its way out.
    buffer::AudioData<float> callerStage_;
    buffer::AudioData<float> graphStage_;
    buffer::AudioData<float> popScratch_;      // one graph block, interleaved
    buffer::AudioData<float> graphInputBlock_; // planar graph-rate blocks
    buffer::AudioData<float> graphOutputBlock_;
    LogRateLimiter busCountLog_;
    LogRateLimiter shapeLog_;
    LogRateLimiter capacityLog_;
    LogRateLimiter pushLog_;
    LogRateLimiter failureLog_;
    LogRateLimiter budgetLog_;
};

} // namespace zentrova
