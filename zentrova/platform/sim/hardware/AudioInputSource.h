#pragma once

#include <zentrova/platform/sim/hardware/AudioHardwareSettings.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova::sim {

// The microphone of the simulated hardware: silence, a sine on every channel, or a WAV file read
// with libsndfile (mono feeds every channel, extra channels are dropped, silence after the end;
// the other formats libsndfile reads are refused). A FIFO is read as a stream: its header is read
// and looked at before libsndfile is handed the same bytes.
// Device thread only once opened; storage is sized at open, so reading allocates nothing.
class AudioInputSource {
public:
    AudioInputSource() = default;
    ~AudioInputSource();
    AudioInputSource(const AudioInputSource&) = delete;
    AudioInputSource& operator=(const AudioInputSource&) = delete;

    // Opens a WAV file and answers its rate; 0 for the generators. The next open reads from this
    // opening. Throws std::invalid_argument when the file cannot be read.
    uint32_t openFile(const AudioHardwareSettings& settings);

    // Control thread, before the device thread starts. Throws std::invalid_argument when the file
    // cannot be opened.
    void open(const AudioHardwareSettings& settings, uint32_t sampleRate, uint32_t maxFrames);
    void close();

    // Device thread. Fills `frames` samples of each plane.
    void read(float* const* planes, uint32_t channels, uint32_t frames);

    // True once every frame of a WAV input has been read.
    bool finished() const { return finished_; }

    // A FIFO's bytes as libsndfile reads them: the header read ahead, then the rest as it comes.
    struct Stream;

private:
    AudioHardwareSettings::Input kind_ = AudioHardwareSettings::Input::Silence;
    void* file_ = nullptr;  // SNDFILE*
    std::unique_ptr<Stream> stream_; // behind file_ for a FIFO
    int fileChannels_ = 0;
    int64_t fileFrames_ = 0;
    int64_t framesRead_ = 0;
    std::vector<float> interleaved_;
    double phase_ = 0.0;
    double phaseStep_ = 0.0;
    bool finished_ = false;
    bool unread_ = false; // opened by openFile, not read yet
};

} // namespace zentrova::sim
