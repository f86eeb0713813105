#pragma once

#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/media/Codec.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// A whole audio file decoded into memory, answering single samples by channel and frame position,
// with start and end offsets and optional repetition: the sample store of the synchronized audio
// player, which reads it at the positions of a timeline signal. Not a player source: it has no
// play position of its own.
//
// The decoded original is kept, so every conversion to another rate starts from the file's own
// samples, never from an earlier conversion; converting back to the file's rate plays the
// original itself.
//
// Positions count from the start offset. Past the data (and before frame 0) the source answers
// 0.0; with repeat on, positions wrap around the playable length (the frames left between the two
// offsets), and a playable length of 0 answers 0.0. Without repeat, playback runs on past the end
// offset to the end of the data: the end offset shortens only the playable length. A channel the
// file does not have reads its last channel, so mono plays on every channel.
//
// Threads: loading and a first setSampleRate run on the loading thread before the owner publishes
// the source; afterwards setSampleRate runs on the owner's audio thread (at format negotiation) and
// must not overlap a read. Repeat and the offsets are atomic and may be set from any thread; they
// take effect at the next read. The rate and frame count are atomic too, so a control thread may
// ask for the playable length while the audio thread converts.
class AudioMemorySource {
public:
    // An empty source: no samples, rate and channels 0.
    AudioMemorySource();
    // Decodes the file. Throws std::runtime_error "Path not readable" (after an error log) when a
    // path read through the byte decoders cannot be read, and "Could not load audio" when the
    // decoder fails, the audio is not 1 or 2 channels at 1 Hz to 768 kHz, or it would take the audio
    // held in memory past maxBufferedAudioBytes (the refusal is kept for the thread, see
    // ResourceLimits; the samples are refused before they are allocated).
    AudioMemorySource(const std::string& path, Codec codec);
    ~AudioMemorySource();
    // A new source over a copy of this one's decoded original, at the original rate, with the same
    // repeat and offsets. May run while another thread reads or converts this source: the
    // original is never written after loading. Throws std::runtime_error with the refusal when the
    // copy would take the audio held in memory past maxBufferedAudioBytes.
    std::unique_ptr<AudioMemorySource> copyOriginal() const;
    AudioMemorySource(const AudioMemorySource&) = delete;
    AudioMemorySource& operator=(const AudioMemorySource&) = delete;

    // Loading thread. "apple" through the platform reader; every other codec reads the file and
    // decodes its bytes (throwing "Path not readable" as above). True when the audio can be
    // played; false (logged) otherwise.
    bool decode(const std::string& path, Codec codec);
    // "wav", "ogg" and "mp3"; any other codec logs "Unsupported recording format." and fails.
    bool decode(const std::vector<uint8_t>& bytes, Codec codec);

    unsigned getSampleRate() const noexcept { return sampleRate_.load(); }
    unsigned getNumberOfChannels() const noexcept { return numberOfChannels_; }
    // The playable length in frames at the current rate: every frame less the two offsets, 0 when
    // they cover it all.
    uint64_t getNumberOfFrames() const noexcept;
    // Every frame at the current rate, offsets ignored.
    uint64_t getTotalNumberOfFrames() const noexcept { return numberOfFrames_.load(); }
    unsigned getOriginalSampleRate() const noexcept { return originalSampleRate_; }

    // Converts the whole file from its original samples to `rate`, only when the rate differs from
    // the current one (so renegotiating at one rate leaves every sample as it was). The file's own
    // rate plays the original; a rate of 0 changes nothing; a rate the converter cannot reach
    // leaves no frames (silence). Allocates. False when the conversion would take the audio held
    // in memory past maxBufferedAudioBytes (ResourceLimits; the refusal is logged and kept for the
    // thread): it then leaves no frames either.
    bool setSampleRate(unsigned rate);
    // The channel count stays the file's; reads map channels instead.
    void setNumberOfChannels(unsigned) noexcept {}

    void setRepeat(bool repeat) noexcept { repeat_.store(repeat); }
    bool getRepeat() const noexcept { return repeat_.load(); }
    // Seconds at the current rate, truncated to frames and held to [0, frames]; NaN counts as 0.
    void setStartOffsetSec(double seconds) noexcept { startOffsetSec_.store(seconds); }
    double getStartOffsetSec() const noexcept { return startOffsetSec_.load(); }
    void setEndOffsetSec(double seconds) noexcept { endOffsetSec_.store(seconds); }
    double getEndOffsetSec() const noexcept { return endOffsetSec_.load(); }

    // What a block of reads needs, taken once: the settings as they stand and the samples.
    struct Region {
        const float* samples = nullptr;
        uint64_t numberOfFrames = 0;
        unsigned numberOfChannels = 0;
        uint64_t startFrame = 0;
        uint64_t playableFrames = 0;
        bool repeat = false;

        // The interleaved samples of the frame at `frame`, counted from the start offset, or null
        // where nothing plays.
        const float* frameAt(int64_t frame) const noexcept {
            if (frame < 0)
                return nullptr;
            uint64_t position = static_cast<uint64_t>(frame);
            if (repeat) {
                if (playableFrames == 0)
                    return nullptr;
                position %= playableFrames;
            }
            position += startFrame;
            if (position >= numberOfFrames)
                return nullptr;
            return samples + position * numberOfChannels;
        }

        // The sample of `channel` at `frame`; a channel the file lacks reads its last one.
        float sampleAt(unsigned channel, int64_t frame) const noexcept {
            const float* at = frameAt(frame);
            if (at == nullptr)
                return 0.0f;
            return at[channel < numberOfChannels ? channel : numberOfChannels - 1];
        }
    };

    // The thread that reads (see the class comment): the samples pointer belongs to it. Allocates
    // nothing.
    Region getRegion() const noexcept;
    float getSample(unsigned channel, int64_t frame) const noexcept { return getRegion().sampleAt(channel, frame); }

private:
    bool adoptDecoded(bool decoded, unsigned sampleRate, unsigned numberOfChannels);
    uint64_t framesFromSeconds(double seconds, uint64_t frames) const noexcept;
    // Frames between the offsets out of `frames`, and where the start offset puts frame 0.
    uint64_t playableFrames(uint64_t frames, uint64_t& startFrame) const noexcept;

    Resampler resampler_;
    // Each counts the storage after it against the buffered-audio limit, taken before it grows.
    ResourceLimits::BufferedAudio heldOriginal_;
    std::vector<float> original_;
    ResourceLimits::BufferedAudio heldConverted_;
    std::vector<float> converted_;
    const float* samples_ = nullptr;   // original_ or converted_
    unsigned originalSampleRate_ = 0;
    unsigned numberOfChannels_ = 0;
    std::atomic<unsigned> sampleRate_{0};
    std::atomic<uint64_t> numberOfFrames_{0};

    std::atomic<bool> repeat_{false};
    std::atomic<double> startOffsetSec_{0.0};
    std::atomic<double> endOffsetSec_{0.0};

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
};

} // namespace zentrova
