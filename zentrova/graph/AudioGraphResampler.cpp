#include <zentrova/graph/AudioGraphResampler.h>

#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ResamplingFIFO.h>
#include <zentrova/graph/CallerBuses.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace zentrova {

namespace {

int32_t checkedPositive(int32_t value, const char* what) {
    if (value < 1)
        throw std::invalid_argument(std::string("AudioGraphResampler needs a positive ") + what);
    return value;
}

uint32_t blockFrames(int32_t bufferSize, uint32_t maxNumberOfFrames) {
    return std::max(static_cast<uint32_t>(checkedPositive(bufferSize, "buffer size")), maxNumberOfFrames);
}

// Room for a whole caller block, the graph block that completes it and what earlier blocks left
// over, twice. The input FIFO never needs more (it is drained while it is filled); the output FIFO
// needs that much at the caller's rate.
int32_t fifoFramesFor(uint32_t maxBlockFrames, uint64_t graphBlockFrames) {
    const uint64_t frames = 2 * (static_cast<uint64_t>(maxBlockFrames) + graphBlockFrames) + 64;
    // The FIFOs count their frames, and twice that, in signed 32-bit words.
    if (frames > static_cast<uint64_t>(INT32_MAX / 2))
        throw std::length_error("AudioGraphResampler block capacity is too large: blocks of " +
                                std::to_string(graphBlockFrames) + " frames (bufferSize) and of up to " +
                                std::to_string(maxBlockFrames) + " frames (maxNumberOfFrames) need FIFOs of " +
                                std::to_string(frames) + " frames, more than " + std::to_string(INT32_MAX / 2));
    return std::max<int32_t>(AudioGraphResampler::MIN_FIFO_FRAMES, static_cast<int32_t>(frames));
}

// The stages and both FIFOs (each a ring and a scratch of its frames) of `channels` channels.
uint64_t storageBytes(uint32_t channels, uint32_t callerFrames, int32_t graphFrames, int32_t fifoFrames) {
    const uint64_t frames = uint64_t(callerFrames) + 4 * uint64_t(graphFrames) + 2 * 2 * uint64_t(fifoFrames);
    uint64_t bytes = frames * sizeof(float);
    return __builtin_mul_overflow(bytes, uint64_t(channels), &bytes) ? UINT64_MAX : bytes;
}

// One FIFO's ring and scratch (both of its frames) of `channels` channels; at most 2^31 x 2^31 x 8.
uint64_t fifoBytes(uint64_t channels, int32_t frames) noexcept {
    return 2 * channels * static_cast<uint64_t>(std::max(frames, 0)) * sizeof(float);
}

// Planar or interleaved `source` into the interleaved stage a FIFO is fed from.
void stage(const AudioBuffer<float>& source, float* stage) {
    AudioBuffer<float> staged(source.getNumberOfChannels(), source.getNumberOfFrames(), source.getSampleRate(),
                              stage);
    copyCallerBuffer(source, staged);
}

} // namespace

AudioGraphResampler::AudioGraphResampler(int32_t sampleRate, int32_t bufferSize, uint32_t maxNumberOfChannels,
                                         uint32_t maxNumberOfFrames)
    : sampleRate_(checkedPositive(sampleRate, "sample rate")),
      bufferSize_(checkedPositive(bufferSize, "buffer size")),
      maxNumberOfChannels_(maxNumberOfChannels == 0
                               ? throw std::invalid_argument("AudioGraphResampler needs at least one channel")
                               : maxNumberOfChannels),
      maxBlockFrames_(blockFrames(bufferSize, maxNumberOfFrames)),
      inputFifoFrames_(fifoFramesFor(maxBlockFrames_, static_cast<uint64_t>(bufferSize))),
      held_(storageBytes(maxNumberOfChannels_, maxBlockFrames_, bufferSize_, inputFifoFrames_),
            "A fixed-rate audio graph's resampler of " + std::to_string(maxNumberOfChannels_) +
                " channels and " + std::to_string(maxBlockFrames_) + " frames"),
      callerStage_(maxNumberOfChannels_, maxBlockFrames_),
      graphStage_(maxNumberOfChannels_, static_cast<unsigned>(bufferSize_)),
      popScratch_(maxNumberOfChannels_, static_cast<unsigned>(bufferSize_)),
      graphInputBlock_(maxNumberOfChannels_, static_cast<unsigned>(bufferSize_)),
      graphOutputBlock_(maxNumberOfChannels_, static_cast<unsigned>(bufferSize_)) {}

// The output FIFO goes before outputFifoHeld_, declared ahead of it: what it holds is counted until
// it is gone.
AudioGraphResampler::~AudioGraphResampler() = default;

void AudioGraphResampler::setProcessCallback(ProcessCallback callback) {
    processCallback_ = std::move(callback);
}

void AudioGraphResampler::setNumberOfBuses(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses) {
    numberOfInputBuses_ = numberOfInputBuses;
    numberOfOutputBuses_ = numberOfOutputBuses;
}

bool AudioGraphResampler::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    const bool inputMismatch = inputs.getNumberOfBuses() != numberOfInputBuses_;
    const bool outputMismatch = outputs.getNumberOfBuses() != numberOfOutputBuses_;
    if ((inputMismatch || outputMismatch) && busCountLog_.shouldLog()) {
        if (inputMismatch)
            Logger::error("[AudioGraph] Input AudioBusList's number of audio buses (" +
                          std::to_string(inputs.getNumberOfBuses()) +
                          ") must match AudioGraph's number of input buses (" +
                          std::to_string(numberOfInputBuses_) + ")");
        if (outputMismatch)
            Logger::error("[AudioGraph] Output AudioBusList's number of audio buses (" +
                          std::to_string(outputs.getNumberOfBuses()) +
                          ") must match AudioGraph's number of output buses (" +
                          std::to_string(numberOfOutputBuses_) + ")");
    }

    AudioBuffer<float>* input =
        (numberOfInputBuses_ >= 1 && inputs.getNumberOfBuses() >= 1) ? inputs.getBus(0).getBuffer() : nullptr;
    AudioBuffer<float>* output =
        (numberOfOutputBuses_ >= 1 && outputs.getNumberOfBuses() >= 1) ? outputs.getBus(0).getBuffer() : nullptr;
    process(input, output);
    return true;
}

bool AudioGraphResampler::process(AudioBuffer<float>* input, AudioBuffer<float>* output) noexcept {
    const bool supported = (numberOfInputBuses_ == 1 && numberOfOutputBuses_ <= 1) ||
                           (numberOfInputBuses_ == 0 && numberOfOutputBuses_ == 1);
    if (!supported) {
        if (shapeLog_.shouldLog())
            Logger::error("AudioGraphResampler does not support more than 1 input and 1 output bus.");
        if (output != nullptr)
            clearCallerBuffer(*output);
        return true;
    }
    // A side the graph has no bus for takes no part, whatever the caller hands over.
    AudioBuffer<float>* in = numberOfInputBuses_ == 1 ? input : nullptr;
    AudioBuffer<float>* out = numberOfOutputBuses_ == 1 ? output : nullptr;

    if (!fitsCapacity(in) || !fitsCapacity(out)) {
        if (capacityLog_.shouldLog()) {
            const AudioBuffer<float>& big = fitsCapacity(in) ? *out : *in;
            Logger::error("[AudioGraphResampler] Caller block of " + std::to_string(big.getNumberOfChannels()) +
                          " channels and " + std::to_string(big.getNumberOfFrames()) +
                          " frames exceeds the graph's capacity of " + std::to_string(maxNumberOfChannels_) +
                          " channels and " + std::to_string(maxBlockFrames_) + " frames; output is silence.");
        }
        if (output != nullptr)
            clearCallerBuffer(*output);
        return true;
    }
    capacityLog_.reset();

    try {
        if (!configureResamplers(in, out)) {
            if (output != nullptr)
                clearCallerBuffer(*output);
            return true;
        }
        if (in != nullptr)
            runInputAndOutput(*in, out);
        else if (out != nullptr)
            runOutputOnly(*out);
        failureLog_.reset();
    } catch (const std::exception& e) {
        if (failureLog_.shouldLog())
            Logger::error(std::string("[AudioGraphResampler] Could not convert block: ") + e.what());
        if (output != nullptr)
            clearCallerBuffer(*output);
    } catch (...) {
        if (failureLog_.shouldLog())
            Logger::error("[AudioGraphResampler] Could not convert block: unknown failure");
        if (output != nullptr)
            clearCallerBuffer(*output);
    }
    return true;
}

bool AudioGraphResampler::fitsCapacity(const AudioBuffer<float>* buffer) const noexcept {
    if (buffer == nullptr)
        return true;
    return buffer->getNumberOfChannels() >= 1 && buffer->getNumberOfChannels() <= maxNumberOfChannels_ &&
           buffer->getNumberOfFrames() <= maxBlockFrames_ && buffer->getWritePointer() != nullptr &&
           buffer->getWritePointer(0) != nullptr;
}

bool AudioGraphResampler::configureResamplers(const AudioBuffer<float>* input, const AudioBuffer<float>* output) {
    if (input != nullptr) {
        const int channels = static_cast<int>(input->getNumberOfChannels());
        if (!inputFIFO_ || inputFIFO_->getNumberOfChannels() != channels)
            inputFIFO_ = std::make_unique<audio::ResamplingFIFO>(channels, inputFifoFrames_);
        const int rate = static_cast<int>(input->getSampleRate());
        if (inputFIFO_->getInputSampleRate() != rate) {
            inputFIFO_->setRatio(rate, sampleRate_);
            inputFIFO_->reset();
        }
    }
    if (output != nullptr) {
        const int channels = static_cast<int>(output->getNumberOfChannels());
        const int rate = static_cast<int>(output->getSampleRate());
        const int32_t frames = fifoFramesFor(maxBlockFrames_, graphBlockInCallerFrames(output->getSampleRate()));
        if (!outputFIFO_ || outputFIFO_->getNumberOfChannels() != channels ||
            outputFIFO_->getMaxNumberOfFrames() < frames) {
            // The old FIFO goes first, so that two are never held at once.
            outputFIFO_.reset();
            outputPrimed_ = false;
            if (!countOutputFifo(channels, frames))
                return false;
            outputFIFO_ = std::make_unique<audio::ResamplingFIFO>(channels, frames);
        }
        if (outputFIFO_->getOutputSampleRate() != rate) {
            outputFIFO_->setRatio(sampleRate_, rate);
            outputFIFO_->reset();
            outputPrimed_ = false;
        }
    }
    return true;
}

bool AudioGraphResampler::countOutputFifo(int channels, int32_t frames) {
    const uint64_t share = fifoBytes(maxNumberOfChannels_, inputFifoFrames_);
    const uint64_t needed = fifoBytes(static_cast<uint64_t>(std::max(channels, 0)), frames);
    const uint64_t extra = needed > share ? needed - share : 0;
    if (extra <= outputFifoHeld_.bytes()) {
        outputFifoHeld_.tryResize(extra); // shrinking always succeeds
        return true;
    }
    // The refusal's text is built only when it is logged: a caller that stays refused asks again on
    // every block.
    if (!outputFifoHeld_.tryResize(extra)) {
        // Nothing is built for this caller: the previous FIFO's count goes with it.
        outputFifoHeld_ = ResourceLimits::BufferedAudio();
        if (!budgetLog_.shouldLog())
            return false;
        const std::string what = "A fixed-rate audio graph's output FIFO of " + std::to_string(channels) +
                                 " channels and " + std::to_string(frames) + " frames";
        try {
            outputFifoHeld_ = ResourceLimits::BufferedAudio(extra, what);
        } catch (const std::runtime_error& refused) {
            Logger::error(std::string("[AudioGraphResampler] ") + refused.what() + "; output is silence.");
            return false;
        }
    }
    budgetLog_.reset();
    return true;
}

void AudioGraphResampler::runInputAndOutput(AudioBuffer<float>& input, AudioBuffer<float>* output) {
    pushInputBufferToResampler(input, output != nullptr ? output->getNumberOfChannels() : 0);
    if (output != nullptr)
        popOutputOrSilence(*output, true);
}

void AudioGraphResampler::runOutputOnly(AudioBuffer<float>& output) {
    const unsigned channels = output.getNumberOfChannels();
    const int needed = static_cast<int>(output.getNumberOfFrames());
    AudioBuffer<float> block(channels, static_cast<unsigned>(bufferSize_), false, static_cast<unsigned>(sampleRate_),
                             graphOutputBlock_.getBuffers());
    // Each round adds a graph block to the FIFO; a FIFO that takes nothing more ends the rounds and
    // the caller gets silence for this block.
    while (outputFIFO_->getNumberOfFramesReady() < needed) {
        block.clear();
        callProcessCallback(nullptr, &block);
        if (!pushOutputBufferToResampler(block))
            break;
    }
    popOutputOrSilence(output, false);
}

void AudioGraphResampler::pushInputBufferToResampler(AudioBuffer<float>& buffer, unsigned outputChannels) {
    const unsigned channels = buffer.getNumberOfChannels();
    const int frames = static_cast<int>(buffer.getNumberOfFrames());
    float* staged = callerStage_.getBuffer();
    stage(buffer, staged);

    int offset = 0;
    while (offset < frames) {
        const int64_t taken =
            inputFIFO_->pushBuffer(staged + static_cast<size_t>(offset) * channels, frames - offset);
        offset += static_cast<int>(taken);
        int ran = 0;
        while (inputFIFO_->getNumberOfFramesReady() >= bufferSize_) {
            runGraphBlock(channels, outputChannels);
            ++ran;
        }
        if (taken == 0 && ran == 0) {
            logShortPush();
            break;
        }
    }
}

void AudioGraphResampler::runGraphBlock(unsigned inputChannels, unsigned outputChannels) {
    const unsigned frames = static_cast<unsigned>(bufferSize_);
    const unsigned rate = static_cast<unsigned>(sampleRate_);
    AudioBuffer<float> in(inputChannels, frames, false, rate, graphInputBlock_.getBuffers());
    popInputBufferFromResampler(in);

    if (outputChannels == 0) {
        callProcessCallback(&in, nullptr);
        return;
    }
    AudioBuffer<float> out(outputChannels, frames, false, rate, graphOutputBlock_.getBuffers());
    // A graph block that fails leaves silence here, never the previous block again.
    out.clear();
    callProcessCallback(&in, &out);
    pushOutputBufferToResampler(out);
}

void AudioGraphResampler::popInputBufferFromResampler(AudioBuffer<float>& buffer) {
    const unsigned channels = buffer.getNumberOfChannels();
    if (channels == 1) {
        inputFIFO_->popBuffer(buffer.getWritePointer(0), bufferSize_);
        return;
    }
    inputFIFO_->popBuffer(popScratch_.getBuffer(), bufferSize_);
    copyCallerBuffer(AudioBuffer<float>(channels, static_cast<unsigned>(bufferSize_),
                                        static_cast<unsigned>(sampleRate_), popScratch_.getBuffer()),
                     buffer);
}

bool AudioGraphResampler::callProcessCallback(AudioBuffer<float>* input, AudioBuffer<float>* output) {
    AudioBusArray<1> oneInput;
    AudioBusArray<1> oneOutput;
    AudioBusArray<0> noInput;
    AudioBusArray<0> noOutput;
    oneInput.getBus(0).setBuffer(input);
    oneOutput.getBus(0).setBuffer(output);
    AudioBusList& inputs = numberOfInputBuses_ >= 1 ? static_cast<AudioBusList&>(oneInput) : noInput;
    AudioBusList& outputs = numberOfOutputBuses_ >= 1 ? static_cast<AudioBusList&>(oneOutput) : noOutput;
    if (!processCallback_)
        return false;
    return processCallback_(inputs, outputs);
}

bool AudioGraphResampler::pushOutputBufferToResampler(const AudioBuffer<float>& buffer) {
    float* staged = graphStage_.getBuffer();
    stage(buffer, staged);
    const int frames = static_cast<int>(buffer.getNumberOfFrames());
    const int64_t taken = outputFIFO_->pushBuffer(staged, frames);
    if (taken < frames)
        logShortPush();
    return taken > 0;
}

uint64_t AudioGraphResampler::graphBlockInCallerFrames(uint32_t callerRate) const noexcept {
    const uint64_t rate = static_cast<uint64_t>(sampleRate_);
    return (static_cast<uint64_t>(bufferSize_) * callerRate + rate - 1) / rate;
}

void AudioGraphResampler::popOutputOrSilence(AudioBuffer<float>& output, bool graphRunsInBursts) {
    const int frames = static_cast<int>(output.getNumberOfFrames());
    if (frames == 0)
        return;
    const int ready = outputFIFO_->getNumberOfFramesReady();
    if (graphRunsInBursts && !outputPrimed_) {
        // The graph's output arrives a graph block at a time, whenever the input completes one,
        // while the caller takes its block every time. Starting as soon as one caller block is
        // there would run dry a little later and drop a block of silence into the stream. Start
        // only when the FIFO also covers the input the graph is still waiting for: from then on
        // it never runs dry while the caller's block size stays the same.
        const int waiting = bufferSize_ - 1 - std::min(inputFIFO_->getNumberOfFramesReady(), bufferSize_ - 1);
        const uint64_t cover = (static_cast<uint64_t>(waiting) * output.getSampleRate() +
                                static_cast<uint64_t>(sampleRate_) - 1) / static_cast<uint64_t>(sampleRate_);
        if (static_cast<uint64_t>(ready) < static_cast<uint64_t>(frames) + cover + 2) {
            clearCallerBuffer(output);
            return;
        }
        outputPrimed_ = true;
    }
    if (ready < frames) {
        // Ran dry (the caller's blocks grew, or frames were lost): silence, and gather a full
        // cover again before the next start.
        clearCallerBuffer(output);
        outputPrimed_ = false;
        return;
    }
    popOutputBufferFromResampler(output);
}

void AudioGraphResampler::popOutputBufferFromResampler(AudioBuffer<float>& buffer) {
    const unsigned channels = buffer.getNumberOfChannels();
    const int frames = static_cast<int>(buffer.getNumberOfFrames());
    if (channels == 1 || buffer.getIsInterleaved()) {
        outputFIFO_->popBuffer(buffer.getWritePointer(0), frames);
        return;
    }
    // The caller's input of this block is in the FIFO by now, so its stage is free.
    float* scratch = callerStage_.getBuffer();
    outputFIFO_->popBuffer(scratch, frames);
    copyCallerBuffer(AudioBuffer<float>(channels, buffer.getNumberOfFrames(), buffer.getSampleRate(), scratch), buffer);
}

void AudioGraphResampler::logShortPush() {
    if (pushLog_.shouldLog())
        Logger::error("[AudioGraphResampler] Could not push audio to FIFO. Use a larger buffer size.");
}

} // namespace zentrova
