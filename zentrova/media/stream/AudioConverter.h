#pragma once

#include <zentrova/media/stream/PacketQueue.h>
#include <zentrova/platform/linux/AudioFormat.h>
#include <zentrova/platform/linux/MpegAudioStreamParser.h>
#include <zentrova/platform/linux/PacketToPcmConverter.h>
#include <zentrova/platform/linux/PcmBuffer.h>

#include <array>
#include <atomic>
#include <memory>

namespace zentrova {

// The packet queue of a stream with its one-second pre-buffer, and the conversion of queued
// packets into 16-bit interleaved stereo at the node's rate.
//
// Threads: the delivery thread adds packets; the audio thread converts; control threads reset and
// look at the queue. The queue passes packets from the delivery thread to the audio thread without
// a lock; any thread may empty it. Everything of the conversion itself (decoder, rate converter,
// PCM buffer) belongs to the audio thread, which never builds a decoder: a reset there takes one
// made beforehand on the delivery or a control thread (prepareDecoders). A reset asked for from
// elsewhere empties the queue at once and reaches the decoder at the audio thread's next
// conversion.
class AudioConverter {
public:
    static constexpr double kMaxQueuedSeconds = 30.0;
    // 448 kbit/s, the highest MPEG audio bitrate, for as long as the queue keeps packets: the most
    // the queue can hold.
    static constexpr size_t kMaxBytesPerSecond = 448000 / 8;
    static constexpr size_t kMaxQueuedBytes =
        static_cast<size_t>(kMaxQueuedSeconds * kMaxBytesPerSecond) + PacketQueue::kMaxPacketBytes;

    // Nothing when the platform converter refuses the formats (frames per packet 0 included).
    static std::unique_ptr<AudioConverter> create(const AudioStreamDescription& source, const AudioFormat& target);
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Delivery thread. Queues a copy (beyond 30 seconds of unread packets, new ones are dropped)
    // and has a decoder ready for the audio thread's next reset.
    void addPacket(const uint8_t* packet, size_t size);
    // Any thread but the audio thread: a decoder ready for the audio thread's next reset, and
    // the one it let go of freed.
    void prepareDecoders();

    // Any thread.
    size_t getQueuedPacketCount() const;
    bool isBuffered() const { return isBuffered_.load(std::memory_order_acquire); }
    // Empties the queue, clears the buffered flag and asks for a decoder reset.
    void reset() noexcept;
    const AudioStreamDescription& getSourceFormat() const { return sourceFormat_; }
    double getSecondsPerPacket() const { return secondsPerPacket_; }
    // Failed conversions since the last call (the audio thread does not log; its caller does).
    uint64_t takeConversionErrorCount() { return conversionErrors_.exchange(0, std::memory_order_relaxed); }

    // Audio thread. `frames` converted frames, or null (empty queue, a failure, frames above one
    // packet's). The buffer stays valid until the next call.
    const PcmBuffer* convert(uint32_t frames) noexcept;
    // Audio thread. A new target; flushPackets also empties the queue. False when the platform
    // converter refuses it (the old target stays).
    bool updateTargetFormat(const AudioFormat& target, bool flushPackets) noexcept;
    double getTargetSampleRate() const { return targetFormat_.sampleRate; }

private:
    AudioConverter(const AudioStreamDescription& source, const AudioFormat& target,
                   std::unique_ptr<PacketToPcmConverter> converter);
    static int readerConverterCallback(void* context, const uint8_t** packet, size_t* size);

    std::unique_ptr<PacketToPcmConverter> converter_;
    AudioStreamDescription sourceFormat_;
    AudioFormat targetFormat_;  // audio thread after creation
    double secondsPerPacket_;
    size_t bufferedPackets_;    // trunc(1 s / secondsPerPacket)

    PacketQueue parsedPackets_;
    std::atomic<bool> isBuffered_{false};

    std::atomic<bool> resetRequested_{false};
    std::atomic<uint64_t> conversionErrors_{0};
    // Audio thread: the packet being converted and the converted frames.
    std::array<uint8_t, PacketQueue::kMaxPacketBytes> currentPacket_{};
    PcmBuffer pcm_;
};

} // namespace zentrova
