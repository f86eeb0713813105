#pragma once

#include <zentrova/platform/sim/hardware/AudioHardwareSettings.h>

#include <cstdint>
#include <vector>

namespace zentrova::sim {

// The speaker of the simulated hardware: discards, writes a 32-bit float WAV file (closed at
// close()), or keeps the samples in memory sized at open (frames beyond it are counted, not kept).
// Device thread only between open and close; storage is sized at open.
class AudioOutputSink {
public:
    AudioOutputSink() = default;
    ~AudioOutputSink();
    AudioOutputSink(const AudioOutputSink&) = delete;
    AudioOutputSink& operator=(const AudioOutputSink&) = delete;

    // Control thread. Throws std::invalid_argument when the file cannot be created.
    void open(const AudioHardwareSettings& settings, uint32_t sampleRate, uint32_t channels, uint32_t maxFrames);
    // Closes the file (the header then holds the final length).
    void close();

    // Device thread.
    void write(const float* const* planes, uint32_t channels, uint32_t frames);

    // Output::Memory: what was kept, per channel; read after the device stopped.
    const std::vector<std::vector<float>>& memory() const { return memory_; }
    uint64_t memoryFramesWritten() const { return memoryWritten_; }
    uint64_t memoryOverflowFrames() const { return memoryOverflow_; }

private:
    AudioHardwareSettings::Output kind_ = AudioHardwareSettings::Output::Discard;
    void* file_ = nullptr;  // SNDFILE*
    uint32_t channels_ = 0;
    std::vector<float> interleaved_;
    std::vector<std::vector<float>> memory_;
    uint64_t memoryWritten_ = 0;
    uint64_t memoryOverflow_ = 0;
};

} // namespace zentrova::sim
