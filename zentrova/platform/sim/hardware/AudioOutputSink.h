#pragma once

#include <zentrova/core/OutputFile.h>
#include <zentrova/core/WavFileWriter.h>
#include <zentrova/platform/sim/hardware/AudioHardwareSettings.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::sim {

// The speaker of the simulated hardware: discards, writes a 32-bit float WAV file (WavFileWriter), or keeps the
// samples in memory sized at open (frames beyond it are counted, not kept).
//
// The WAV file is written as an OutputFile: a private file beside the name, put in place at close()
// only when every write went through, so a full disk or a stopped play never leaves a file that
// passes for the whole play, and nothing that holds the name is touched before then.
// Device thread only between open and close; storage is sized at open.
class AudioOutputSink {
public:
    AudioOutputSink() = default;
    ~AudioOutputSink();
    AudioOutputSink(const AudioOutputSink&) = delete;
    AudioOutputSink& operator=(const AudioOutputSink&) = delete;

    // Control thread. Throws std::invalid_argument when the file cannot be created.
    void open(const AudioHardwareSettings& settings, uint32_t sampleRate, uint32_t channels, uint32_t maxFrames);
    // Closes the file (the header then holds the final length) and, with `keep` and every write
    // done, puts it in place under its name unless the settings' output stop check then asks
    // otherwise; otherwise removes it, and failure() says why when a write, the close or the
    // placing failed (or the stop check kept it from its name).
    void close(bool keep = true);

    // Device thread. After a failed write the rest of the run is not written (the file is lost).
    void write(const float* const* planes, uint32_t channels, uint32_t frames);

    // Why the last WAV file was not put in place: "Could not write the output WAV file 'PATH': "
    // and the system's reason; empty when it was (or there was none, or it was not kept).
    const std::string& failure() const { return failure_; }

    // Output::Memory: what was kept, per channel; read after the device stopped.
    const std::vector<std::vector<float>>& memory() const { return memory_; }
    uint64_t memoryFramesWritten() const { return memoryWritten_; }
    uint64_t memoryOverflowFrames() const { return memoryOverflow_; }

private:
    AudioHardwareSettings::Output kind_ = AudioHardwareSettings::Output::Discard;
    std::unique_ptr<WavFileWriter> file_; // over output_'s descriptor
    std::optional<filesystem::OutputFile> output_;
    std::string path_;
    std::function<bool()> stopAsked_;
    std::string failure_;
    uint32_t channels_ = 0;
    std::vector<float> interleaved_;
    std::vector<std::vector<float>> memory_;
    uint64_t memoryWritten_ = 0;
    uint64_t memoryOverflow_ = 0;
};

} // namespace zentrova::sim
