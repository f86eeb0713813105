#pragma once

#include <zentrova/media/AudioFileDecoder.h>
#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/Codec.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zentrova {

// Plays a compressed file decoded from disk a piece at a time as it is read (an MP3 file through
// Mp3FileDecoder, an Ogg Vorbis file through OggFileDecoder), so a file of any length holds one
// piece in memory: the source the offline renderer plays such inputs from. Its samples are the
// ones the codec's whole-file decoder gives.
//
// read decodes on the calling thread and takes a mutex that control calls take too: for threads
// that may wait (an offline render), never for a real-time audio thread. Moving the position
// decodes again from the start of the file up to it. The length is known once the stream has been
// read to its end (before that: the frame count of an Info header, else what has been decoded).
//
// No loop crossfade: the setting is ignored.
class AudioPlayerDecodedFileSource : public AudioPlayerSource {
public:
    // Throws std::runtime_error "Only MP3 and Ogg files are decoded as they play" for another
    // codec, and as the codec's file decoder does.
    AudioPlayerDecodedFileSource(const std::string& path, Codec codec);

    unsigned getSampleRate() override { return decoder_->getSampleRate(); }
    unsigned getNumberOfChannels() override { return decoder_->getNumberOfChannels(); }
    // Whether the stream broke off on damaged data (where a whole-file load fails).
    bool hasFailed();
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
    std::unique_ptr<AudioFileDecoder> decoder_;
    std::atomic<bool> looping_{false};
    std::atomic<bool> finished_{false};
    uint64_t position_ = 0;    // next frame read delivers
    uint64_t decodedEnd_ = 0;  // frames the decoder has passed at most so far
    bool lengthKnown_ = false; // the decoder has reached the end of the stream
    uint64_t startFrame_ = 0;
    uint64_t endFrame_ = kNoEnd; // kNoEnd: the end of the stream
};

} // namespace zentrova
