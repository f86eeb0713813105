#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/Codec.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// A whole decoded file (or a caller's samples) held in memory and played over a region, once or
// in a loop, optionally with an equal-power crossfade where the loop wraps.
//
// Positions count samples of the interleaved data (frames x channels), so they always fall on frame
// boundaries. Control threads write the requested region, a pending position and the crossfade as
// single atomic words; read takes them once at its start and works on its own copies, so a change
// lands at the next read and each position request is applied exactly once. Nothing locks.
//
// Construction from a file or bytes throws std::runtime_error: "Path not readable" for a path the
// byte-decoded codecs cannot read, "Could not load audio" for anything the decoders refuse, for a
// channel count other than 1 or 2 and for a rate of 0 or above kMaxSampleRate, and for samples
// that would take the audio held in memory past maxBufferedAudioBytes (ResourceLimits; the
// refusal is kept for the thread, before the samples are allocated).
class AudioPlayerMemorySource : public AudioPlayerSource {
public:
    // No material: reads deliver nothing.
    AudioPlayerMemorySource();
    AudioPlayerMemorySource(const std::string& path, Codec codec);
    AudioPlayerMemorySource(const std::vector<uint8_t>& bytes, Codec codec);
    // Plays a mono or interleaved buffer: copied when copy is true; otherwise the source plays the
    // caller's storage, which the caller keeps alive (and may change) while the source exists. A
    // planar buffer of two channels is interleaved into a copy; uncopied it is refused, as it cannot
    // be played in place. Throws "Could not load audio" for a format the rule above refuses.
    AudioPlayerMemorySource(AudioBuffer<float>& buffer, bool copy);
    ~AudioPlayerMemorySource() override;
    AudioPlayerMemorySource(const AudioPlayerMemorySource&) = delete;
    AudioPlayerMemorySource& operator=(const AudioPlayerMemorySource&) = delete;

    unsigned getSampleRate() override { return sampleRate_; }
    unsigned getNumberOfChannels() override { return numberOfChannels_; }
    unsigned getNumberOfFrames() override { return numberOfFrames_; }
    bool isFinished() override { return finished_.load(); }
    bool isLoopingEnabled() override { return looping_.load(); }
    void setLoopingEnabled(bool enabled) override { looping_.store(enabled); }
    double getDuration() override;
    double getPosition() override;
    // Beyond the region's end the position parks at the end (finished unchanged); otherwise it is
    // held to the start at least and finished clears.
    void setPosition(double seconds) override;
    double getStartPosition() override;
    void setStartPosition(double seconds) override;
    double getEndPosition() override;
    // Past the duration the end is the last frame; before the start it is the start.
    void setEndPosition(double seconds) override;
    unsigned read(float* output, unsigned numberOfFrames) noexcept override;
    // Clamped to 0..50 ms and stored in whole frames; ignored without material.
    void setLoopCrossfade(double milliseconds) override;
    double getLoopCrossfade() override;

    // Used by the constructors: decode into this source. False (logged) when the decoder fails or
    // the material cannot be played.
    bool decode(const std::string& path, Codec codec);
    bool decode(const std::vector<uint8_t>& bytes, Codec codec);

    static constexpr unsigned kCrossfadeTableSize = 2048;
    static constexpr double kMaxLoopCrossfadeMs = 50.0;

private:
    static constexpr uint64_t kNoPosition = ~uint64_t{0};

    void buildCrossfadeTables();
    // After decoding: checks the material and sets the counts and the region.
    bool adoptDecodedSamples(unsigned sampleRate, unsigned numberOfChannels);
    // Frees the samples and what they counted.
    void discardSamples();
    void applyPendingPositions() noexcept;
    void readCrossfadedSamples(float* output, uint64_t position, uint64_t count) const noexcept;
    void warnIfCrossfadeCannotFit();
    double samplesToSeconds(uint64_t samples) const;

    std::atomic<bool> looping_{false};
    std::atomic<bool> finished_{false};
    // Counts the samples' storage against the buffered-audio limit; taken before it grows.
    ResourceLimits::BufferedAudio held_;
    std::vector<float> samples_;
    const float* data_ = nullptr;

    std::atomic<uint64_t> requestedStart_{0};
    std::atomic<uint64_t> requestedEnd_{0};
    std::atomic<uint64_t> pendingPosition_{kNoPosition};
    std::atomic<uint64_t> position_{0};
    std::atomic<uint32_t> loopCrossfadeFrames_{0};
    std::atomic<bool> warned_{false};

    uint32_t sampleRate_ = 0;
    uint32_t numberOfChannels_ = 0;
    uint32_t numberOfFrames_ = 0;

    // The reader's copies, taken at the start of each read.
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    uint32_t crossfadeFrames_ = 0;
    uint64_t crossfadeSamples_ = 0; // 0 when no crossfade applies to this read

    std::array<float, kCrossfadeTableSize> fadeOut_{};
    std::array<float, kCrossfadeTableSize> fadeIn_{};

    static_assert(std::atomic<uint64_t>::is_always_lock_free);
};

} // namespace zentrova
