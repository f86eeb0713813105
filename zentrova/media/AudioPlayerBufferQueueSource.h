#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/media/AudioPlayerSource.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zentrova {

// A source that the application feeds with buffers one after another, for a player it drives
// through AudioPlayer::setSource. The buffers play once, in the order they were queued, one sample
// per frame taken from channel 0: the source is mono whatever the buffers carry. No region, no
// looping, no seeking.
//
// enqueue runs on one control thread while read runs on the audio thread: a new item is complete
// before its link is published (release), and the reader follows links with acquire, so queueing
// during playback is safe. Once everything queued has been read, read delivers nothing until the
// next buffer arrives and then goes on with it. Items stay until the source is destroyed.
class AudioPlayerBufferQueueSource : public AudioPlayerSource {
public:
    // Every queued buffer must have this rate and channel count.
    AudioPlayerBufferQueueSource(unsigned sampleRate, unsigned numberOfChannels);
    ~AudioPlayerBufferQueueSource() override;
    AudioPlayerBufferQueueSource(const AudioPlayerBufferQueueSource&) = delete;
    AudioPlayerBufferQueueSource& operator=(const AudioPlayerBufferQueueSource&) = delete;

    // Control thread (one at a time). Copies the buffer to the end of the queue. False, logged,
    // for a channel count or rate other than the source's; the queue is then unchanged.
    bool enqueue(AudioBuffer<float> buffer);

    unsigned getSampleRate() override { return sampleRate_; }
    // 1: read delivers one sample per frame.
    unsigned getNumberOfChannels() override { return 1; }
    // Frames of every buffer ever queued (held at the largest 32-bit count).
    unsigned getNumberOfFrames() override;
    // True when everything queued has been read (and when nothing has been queued).
    bool isFinished() override;
    bool isLoopingEnabled() override { return false; }
    void setLoopingEnabled(bool) override {}
    double getDuration() override;
    double getPosition() override { return 0.0; }
    void setPosition(double) override {}
    double getStartPosition() override { return 0.0; }
    void setStartPosition(double) override {}
    double getEndPosition() override { return 0.0; }
    void setEndPosition(double) override {}
    unsigned read(float* output, unsigned numberOfFrames) noexcept override;

    // One queued buffer: an owned copy with a view over it, and the link to the next item.
    struct QueueItem {
        explicit QueueItem(const AudioBuffer<float>& source);
        buffer::AudioData<float> data;
        AudioBuffer<float> view;
        std::atomic<QueueItem*> next{nullptr};
    };

private:
    const uint32_t sampleRate_;
    const uint32_t numberOfChannels_;
    // Counted before an item is published, so the source never looks finished with an item the
    // reader has yet to find.
    std::atomic<uint64_t> framesQueued_{0};
    std::atomic<uint64_t> framesRead_{0};
    // Control side; first_ is also how the reader finds the first item.
    std::atomic<QueueItem*> first_{nullptr};
    QueueItem* last_ = nullptr;
    // Audio side: the item being played and its next frame (the item's frame count once used up).
    QueueItem* current_ = nullptr;
    uint32_t readIndex_ = 0;
};

} // namespace zentrova
