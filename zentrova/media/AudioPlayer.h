#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/RingBuffer.h>
#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/Codec.h>
#include <zentrova/media/OfflineRendering.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova {

// Plays one AudioPlayerSource into interleaved blocks at any output rate, with one or two output
// channels: converts the source's rate, adapts mono and stereo, and stops by itself when the source
// has played out.
//
// Audio thread: process, which takes no lock and allocates nothing; the ring, the resampler and
// the scratch areas are its own, sized in the constructor, and written there too unless the player
// is built for offline playback (Playback), which touches only the pages a render uses. Control
// threads: everything else, serialised among themselves by a control mutex that the audio thread
// never touches. What crosses over is single atomic words: the playing flag, the active source, a
// reset request that stop posts and process applies at the start of its next block, and the
// source the audio thread is using (published for the length of a block), which a control thread
// waits on before it deletes a replaced source.
//
// Blocks of any size are processed in sub-blocks of at most kMaxSubBlockFrames frames, so every
// block fits the ring and the scratch areas.
class AudioPlayer {
public:
    // Its ring, resampler and scratch areas count against the buffered-audio limit
    // (ResourceLimits): one that would pass it throws std::runtime_error with the refusal.
    explicit AudioPlayer(Playback playback = Playback::RealTime);
    // Releases the source the player built; a caller's source is left alone. No block may run.
    virtual ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Audio thread. Fills numberOfFrames interleaved frames of numberOfChannels samples at
    // sampleRate: silence while stopped or without a source. Only one and two channels are
    // rendered; other counts get silence.
    virtual void process(float* output, unsigned numberOfFrames, unsigned numberOfChannels,
                         unsigned sampleRate) noexcept;

    // Replace the source by a memory source built from the argument. A failure is logged ("[AudioPlayer]
    // Failed to initialize memory audio source.") and leaves the player without a source. The
    // file and byte forms stop playback; the buffer form keeps a playing player playing.
    bool load(const std::string& path, Codec codec);
    bool load(const std::vector<uint8_t>& bytes, Codec codec);
    bool load(AudioBuffer<float> buffer, bool copy);
    // Replace the source by a file source streaming from disk, built for the player's playback;
    // false without a message for any codec but WAV.
    bool stream(const std::string& path, Codec codec);
    // Play a source the caller owns and keeps alive until it is replaced or the player is
    // destroyed. The looping choice and the requested region are not applied to it.
    void setSource(AudioPlayerSource* source);

    // Needs a source; does not move the position.
    void play();
    // Keeps the position and what is buffered: play continues without a gap.
    void pause();
    // Rewinds the source to its start; the buffered samples are dropped at the next block.
    void stop();
    bool isPlaying() const;

    bool isLoopingEnabled();
    void setLoopingEnabled(bool enabled);

    // The active source's; 0 without one. The position is the source's read position.
    double getDuration();
    double getPosition();
    // Held to 0..duration; nothing happens without a source.
    void setPosition(double seconds);
    // Without a source: the requested values, applied to each source the player builds.
    double getStartPosition();
    void setStartPosition(double seconds);
    double getEndPosition();
    void setEndPosition(double seconds);
    void setLoopCrossfade(double milliseconds);
    double getLoopCrossfade();

    unsigned getSourceSampleRate();
    unsigned getSourceNumberOfChannels();
    // Samples waiting in the ring plus the samples the resampler holds. Any thread; a snapshot.
    unsigned getNumberOfBufferedFrames() const;

    // The furthest apart a source's rate and the output rate may be: the converter pulls nothing
    // beyond it, so such a source would never play (nor end).
    static constexpr unsigned kMaxRateRatio = 256;
    // Whether material at sourceRate can be played at outputRate (both non-zero, at most
    // kMaxRateRatio times apart either way).
    static bool canConvertRate(unsigned sourceRate, unsigned outputRate) noexcept;

    static constexpr unsigned kMaxFrames = 48000;
    static constexpr unsigned kMaxSubBlockFrames = 4000;

private:
    // Audio thread.
    AudioPlayerSource* acquireSource() noexcept;
    void processSubBlock(AudioPlayerSource& source, float* output, unsigned numberOfFrames, unsigned numberOfChannels,
                         unsigned sampleRate) noexcept;
    void fillRing(AudioPlayerSource& source, unsigned numberOfFrames, unsigned sourceChannels, unsigned sourceRate,
                  unsigned sampleRate) noexcept;
    unsigned readSource(AudioPlayerSource& source, unsigned numberOfFrames, unsigned sourceChannels) noexcept;

    // Control thread, under the control mutex.
    void stopLocked();
    void releaseActiveSource();
    void installSource(std::unique_ptr<AudioPlayerSource> source);
    void applyRequestedSettings(AudioPlayerSource& source);

    std::mutex controlMutex_;
    std::atomic<bool> playing_{false};
    bool looping_ = false;
    const Playback playback_;
    // Counted before the storage below is made: each player's storage is the same, but how many
    // players there are is for requests to choose.
    ResourceLimits::BufferedAudio held_;
    Resampler resampler_;
    // The ring's capacity + 1 slots.
    buffer::AudioData<float> ringStorage_;
    audio::RingBuffer<float> ring_;
    buffer::AudioData<float> scratch_;
    buffer::AudioData<float> resampledScratch_;
    unsigned outputRate_ = 0;
    std::unique_ptr<AudioPlayerSource> ownedSource_;
    std::atomic<AudioPlayerSource*> activeSource_{nullptr};
    // The source the audio thread is using during a block, or null between blocks.
    std::atomic<AudioPlayerSource*> sourceInUse_{nullptr};
    std::atomic<bool> resetRequested_{false};
    std::atomic<double> requestedStart_{0.0};
    std::atomic<double> requestedEnd_{-1.0};
    std::atomic<double> requestedCrossfade_{0.0};

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<AudioPlayerSource*>::is_always_lock_free);
};

} // namespace zentrova
