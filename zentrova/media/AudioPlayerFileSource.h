#pragma once

#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/RingBuffer.h>
#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/Codec.h>
#include <zentrova/media/OfflineRendering.h>
#include <zentrova/media/WavDecoder.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zentrova {

// Plays a WAV file from disk without holding it in memory. A reader thread of its own keeps a
// ring of one second of interleaved samples topped up from the file; the audio thread only copies
// out of the ring and never waits for the disk.
//
// Three threads meet here. Control threads move the region, the position and the looping flag
// (single atomic words; seeks also through a request counter). The reader thread is the ring's
// producer; it fills under the mutex, and control threads take the mutex to move the region or
// the position, so they judge what the ring holds after a whole fill, never during one. The audio thread (read) is its
// consumer. A seek empties the ring from the reader's side, so the reader and read exclude each
// other with the ring guard, an atomic flag: read only tries it once and delivers nothing rather
// than wait, and it delivers nothing while a seek is pending, so no sample from before a seek is
// heard after it.
//
// On a thread that renders offline (OfflineRendering) nothing waits for the rendering, so read
// waits for the file instead: it tops the ring up itself, under the mutex the reader fills under,
// and delivers every frame the region holds. Real-time reads are as above. A source built for
// offline playback is read that way on every thread and has no reader thread: nothing is read
// before the first read asks, and its fills start small and double up to the ring's size, so a
// short render reads little more than it plays. Its ring and scratch are a fraction of a second:
// the rendering thread tops the ring up whenever it runs short, so a longer one would only spread
// the render over more memory.
//
// No loop crossfade: the setting is ignored.
class AudioPlayerFileSource : public AudioPlayerSource {
public:
    // Throws std::runtime_error "Only Wav file is allowed!" for any codec but WAV (before touching
    // the file), "Path not readable" when the file cannot be opened as WAV, and "Could not load
    // audio" for a channel count other than 1 or 2 or a rate of 0 or above kMaxSampleRate, and
    // also when its ring would take the audio held in memory past maxBufferedAudioBytes (the
    // refusal is kept for the thread: ResourceLimits::takeRefusal). For
    // real-time playback, fills the ring once on the calling thread, then starts the reader; for
    // offline playback, neither, and the pages of the ring and the scratch are left to first use.
    AudioPlayerFileSource(const std::string& path, Codec codec, Playback playback = Playback::RealTime);
    // Stops and joins the reader before the file is closed.
    ~AudioPlayerFileSource() override;
    AudioPlayerFileSource(const AudioPlayerFileSource&) = delete;
    AudioPlayerFileSource& operator=(const AudioPlayerFileSource&) = delete;

    unsigned getSampleRate() override { return sampleRate_; }
    unsigned getNumberOfChannels() override { return numberOfChannels_; }
    unsigned getNumberOfFrames() override { return numberOfFrames_; }
    bool isFinished() override { return finished_.load(); }
    bool isLoopingEnabled() override { return looping_.load(); }
    void setLoopingEnabled(bool enabled) override { looping_.store(enabled); }
    double getDuration() override;
    // The frame being heard: the reader's frame less what waits in the ring, counted back across a
    // loop wrap; the target of a seek not yet done.
    double getPosition() override;
    void setPosition(double seconds) override;
    double getStartPosition() override;
    void setStartPosition(double seconds) override;
    double getEndPosition() override;
    void setEndPosition(double seconds) override;
    unsigned read(float* output, unsigned numberOfFrames) noexcept override;

    // The reader tops up only when the ring holds this many frames or fewer (300 ms).
    unsigned getRefillThresholdFrames() const { return refillThreshold_; }
    // Capacity of the ring in samples (one second of frames; less for offline playback).
    unsigned getRingCapacitySamples() const { return ring_.getCapacity(); }
    // Samples waiting in the ring. Any thread; a snapshot.
    unsigned getNumberOfBufferedSamples() const { return ring_.getAvailableItemsToConsume(); }

private:
    void startFileReaderThread();
    void stopFileReaderThread();
    void fileReaderThreadProcess();
    // Fills when the ring holds the refill threshold or less, or, with `whenShort`, that many
    // frames or fewer; for offline playback no more than the fill limit, which then doubles.
    void fillRingBuffer(unsigned whenShort = 0);
    // read on a thread that renders offline.
    unsigned readWaitingForTheFile(float* output, unsigned numberOfFrames) noexcept;
    // Mutex held.
    void requestSeek(unsigned frame);
    // Mutex held. Whether every frame the ring holds lies in [start, end).
    bool bufferedWithin(unsigned start, unsigned end) const;
    bool hasPendingSeek() const;
    // Reader thread: frames from the file into the scratch at the given frame offset.
    void readFrames(unsigned fromFrame, unsigned count, unsigned scratchFrame);
    void takeRingGuard();
    unsigned effectiveEnd() const;
    // The frame being heard (see getPosition); a snapshot.
    uint64_t heardFrame() const;

    std::atomic<bool> looping_{false};
    std::atomic<bool> readerAtEnd_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint32_t> readFrame_{0};
    std::unique_ptr<WavDecoder> decoder_;
    uint32_t sampleRate_ = 0;
    uint32_t numberOfChannels_ = 0;
    uint32_t numberOfFrames_ = 0;
    std::atomic<uint32_t> startFrame_{0};
    std::atomic<uint32_t> endFrame_{0};
    std::atomic<uint32_t> seekTarget_{0};
    std::atomic<uint64_t> seekRequests_{0};
    std::atomic<uint64_t> seeksHandled_{0};
    // The ring and the scratch, counted before they are made.
    ResourceLimits::BufferedAudio held_;
    std::unique_ptr<buffer::AudioData<float>> scratch_;
    // The ring's capacity + 1 slots.
    buffer::AudioData<float> ringStorage_;
    audio::RingBuffer<float> ring_;
    std::atomic<bool> ringGuard_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    uint32_t refillThreshold_ = 0;
    const Playback playback_;
    // Offline playback: the most frames the next fill reads (mutex held).
    uint32_t fillLimitFrames_;
};

} // namespace zentrova
