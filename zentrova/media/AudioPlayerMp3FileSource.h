#pragma once

#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/Mp3FileDecoder.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zentrova {

// Plays an MP3 file decoded from disk a frame at a time as it is read (Mp3FileDecoder), so a file
// of any length holds one frame in memory: the source the offline renderer plays its MP3 inputs
// from. Its samples are the ones the whole-file decoder gives.
//
// read decodes on the calling thread and takes a mutex that control calls take too: for threads
// that may wait (an offline render), never for a real-time audio thread. Moving the position
// decodes again from the start of the file up to it. The length is known once the stream has been
// read to its end (before that: the frame count of an Info header, else what has been decoded).
//
// No loop crossfade: the setting is ignored.
class AudioPlayerMp3FileSource : public AudioPlayerSource {
public:
    // Throws std::runtime_error as Mp3FileDecoder does.
    explicit AudioPlayerMp3FileSource(const std::string& path);

    unsigned getSampleRate() override { return decoder_.getSampleRate(); }
    unsigned getNumberOfChannels() override { return decoder_.getNumberOfChannels(); }
    unsigned getNumberOfFrames() override;
    bool isFinished() override { return finished_.load(); }
    bool isLoopingEnabled() override { return looping_.load(); }
    void setLoopingEnabled(bool enabled) override { looping_.store(enabled); }
    double getDuration() override;
    double getPosition() override;
    void setPosition(double seconds) override;
    double getStartPosition() override;
    void setStartPosition(double seconds) override;
    double getEndPosition() override;
    void setEndPosition(double seconds) override;
    unsigned read(float* output, unsigned numberOfFrames) noexcept override;

private:
    static constexpr uint64_t kNoEnd = ~uint64_t{0};

    // Mutex held.
    uint64_t knownFrames() const;
    uint64_t effectiveEnd() const;
    void moveTo(uint64_t frame);

    std::mutex mutex_;
    Mp3FileDecoder decoder_;
    std::atomic<bool> looping_{false};
    std::atomic<bool> finished_{false};
    uint64_t position_ = 0;    // next frame read delivers
    uint64_t decodedEnd_ = 0;  // frames the decoder has passed at most so far
    bool lengthKnown_ = false; // the decoder has reached the end of the stream
    uint64_t startFrame_ = 0;
    uint64_t endFrame_ = kNoEnd; // kNoEnd: the end of the stream
};

} // namespace zentrova
