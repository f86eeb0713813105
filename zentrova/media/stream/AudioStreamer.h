#pragma once

#include <zentrova/media/stream/AudioConverter.h>
#include <zentrova/media/stream/AudioDownloader.h>
#include <zentrova/media/stream/AudioDownloaderDelegate.h>
#include <zentrova/media/stream/AudioParser.h>
#include <zentrova/media/stream/AudioParserDelegate.h>
#include <zentrova/media/stream/PCMBufferStreamAudioBus.h>
#include <zentrova/media/stream/PCMBufferStreamAudioBusDelegate.h>
#include <zentrova/media/stream/StreamPlayerNodeDelegate.h>
#include <zentrova/platform/linux/AudioFormat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova {

// The player of online live streams behind the stream player node: downloads a stream as it
// arrives, parses it into packets, queues them (a second ahead before playing), and converts them
// to 16-bit interleaved stereo at the node's rate when the node reads.
//
// Threads:
// - control (any thread; serialised here): create, load, play, pause, stop, seek;
// - the URL loader's delivery thread: bytes, parsing, converter creation, queueing packets, the
//   retries of a pending seek;
// - audio: the node's rate report and the PCM queue's reads, which convert queued packets.
// The converter is handed to the audio thread whole through an atomic pointer; one that is
// replaced is freed on the delivery thread once the audio thread no longer uses it. Packets pass to
// the audio thread through a queue without a lock, and the decoders its resets and rate changes
// take are made on the delivery and control threads. stop() cancels the download at once (no byte
// of it is parsed after stop() returns) and empties the packet queue; the decoder and PCM queue
// resets reach the audio thread at its next read.
class AudioStreamer : public AudioDownloaderDelegate,
                      public AudioParserDelegate,
                      public PCMBufferStreamAudioBusDelegate,
                      public StreamPlayerNodeDelegate,
                      public std::enable_shared_from_this<AudioStreamer> {
public:
    using SeekCompletion = std::function<void(const std::optional<std::string>& error)>;

    static constexpr uint32_t kDefaultSampleRate = 48000;

    // Null (with "[AudioStreamer] Could not initialize streamer!") when it cannot be made.
    static std::shared_ptr<AudioStreamer> create();
    ~AudioStreamer() override;

    // Control threads. A running download is cancelled first. False for a text that is not an
    // http or https URL (logged; nothing changes).
    bool load(const std::string& url);
    void play();
    void pause();
    void stop();
    // Pending (completion kept) until 1 + time seconds of packets are queued; then a live stream
    // only restarts playing from what is queued, with the warning that seeking is not allowed.
    void seek(double time, SeekCompletion completion);

    PCMBufferStreamAudioBus& getAudioBus() { return audioBus_; }
    uint32_t getNumOfChannels() const { return 2; }
    bool isPlaying() const { return audioBus_.isPlaying(); }
    uint32_t getSampleRate() const { return outputRate_.load(std::memory_order_acquire); }
    // Control or delivery thread: packets queued now (0 without a converter).
    size_t getQueuedPacketCount();

    // AudioDownloaderDelegate (delivery thread).
    void downloaderDidReceiveData(AudioDownloader& downloader, const uint8_t* data, size_t size) override;
    // AudioParserDelegate (delivery thread).
    void parserDidParseAudioFormat(AudioParser& parser, const AudioStreamDescription& format) override;
    void parserDidParseAudioPacket(AudioParser& parser, const uint8_t* packet, size_t size) override;
    // PCMBufferStreamAudioBusDelegate (audio thread).
    const PcmBuffer* readAudioBufferForPCMBufferStreamAudioBus() noexcept override;
    // StreamPlayerNodeDelegate (audio thread).
    void streamPlayerNodeDidChangeSampleRate(StreamPlayerNode* node, uint32_t sampleRate) noexcept override;

private:
    AudioStreamer();
    void replaceConverter(std::unique_ptr<AudioConverter> next);
    // Audio thread: the converter, announced as in use (null when there is none); release after.
    AudioConverter* acquireConverter() noexcept;
    void releaseConverter() noexcept;
    void retrySeek();
    // Seek logic under seekMutex_; answers the completion to call (outside the lock) when done.
    SeekCompletion trySeek(double time, SeekCompletion completion);

    std::mutex controlMutex_;  // control calls, one at a time

    AudioDownloader downloader_;
    AudioParser parser_;
    PCMBufferStreamAudioBus audioBus_;

    // The converter: written by the delivery thread (under converterMutex_, which control threads
    // take to read it and the audio thread never takes); read by the audio thread through
    // converter_ and announced in converterInUse_ while it uses it.
    std::mutex converterMutex_;
    std::unique_ptr<AudioConverter> ownedConverter_;
    std::atomic<AudioConverter*> converter_{nullptr};
    std::atomic<AudioConverter*> converterInUse_{nullptr};
    bool reportedMissingConverter_ = false;  // delivery thread

    std::atomic<uint32_t> outputRate_{kDefaultSampleRate};
    bool converted_ = false;  // audio thread: a conversion has succeeded since creation
    // Audio thread: a copy of the last conversion, so the PCM queue never reads from a converter
    // that may be freed once the audio thread has let go of it.
    PcmBuffer handoff_{1152, 2};

    std::mutex seekMutex_;  // control and delivery threads
    bool seekPending_ = false;
    SeekCompletion seekCompletion_;
    double offset_ = 0.0;
};

} // namespace zentrova
