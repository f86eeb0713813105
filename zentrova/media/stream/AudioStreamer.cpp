/*
 * Carries a live stream from its URL to samples: downloaded bytes go to the parser, a reported
 * format builds a converter, and each packet is queued in that converter. The PCM bus then pulls
 * converted buffers from the audio thread. A seek that finds too little queued is kept and tried
 * again after each queued packet. Where two mutexes are held at once, converterMutex_ is the inner
 * one, and seek completions run with seekMutex_ released.
 */
#include <zentrova/media/stream/AudioStreamer.h>

#include <zentrova/core/Logger.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace zentrova {

std::shared_ptr<AudioStreamer> AudioStreamer::create() {
    std::shared_ptr<AudioStreamer> streamer;
    try {
        // A plain new, because std::make_shared cannot reach the private constructor.
        streamer.reset(new AudioStreamer());
    } catch (const std::exception&) {
        Logger::error("[AudioStreamer] Could not initialize streamer!");
        return nullptr;
    }
    // The parts take weak pointers to the streamer, which exist only once a shared_ptr owns it, so
    // this cannot move into the constructor.
    streamer->downloader_.setDelegate(std::weak_ptr<AudioDownloaderDelegate>(streamer));
    streamer->parser_.setDelegate(std::weak_ptr<AudioParserDelegate>(streamer));
    streamer->audioBus_.setDelegate(std::weak_ptr<PCMBufferStreamAudioBusDelegate>(streamer));
    return streamer;
}

AudioStreamer::AudioStreamer() = default;

AudioStreamer::~AudioStreamer() {
    // Members are destroyed in reverse order, downloader_ last, so the download is cancelled while
    // the parser and the converter it feeds still exist.
    downloader_.cancel();
}

bool AudioStreamer::load(const std::string& url) {
    std::lock_guard lock(controlMutex_);
    return downloader_.download(url);
}

void AudioStreamer::play() {
    audioBus_.setPlaying(true);
}

void AudioStreamer::pause() {
    audioBus_.setPlaying(false);
}

void AudioStreamer::stop() {
    std::lock_guard lock(controlMutex_);
    // The download ends before the converter is reset; otherwise packets still arriving could be
    // queued behind the reset.
    downloader_.cancel();
    {
        std::lock_guard converterLock(converterMutex_);
        if (ownedConverter_) {
            ownedConverter_->reset();
            // The decoder reset reaches the audio thread later, with a decoder made here.
            ownedConverter_->prepareDecoders();
        }
    }
    // Clears the playing flag along with the samples, so a stopped stream needs play() again.
    audioBus_.requestReset(false);
}

size_t AudioStreamer::getQueuedPacketCount() {
    std::lock_guard lock(converterMutex_);
    return ownedConverter_ ? ownedConverter_->getQueuedPacketCount() : 0;
}

// Stops playing, then either finishes the seek at once or leaves it pending for retrySeek. The
// completion runs after the lock is released, so it may itself call seek without deadlocking on
// seekMutex_.
void AudioStreamer::seek(double time, SeekCompletion completion) {
    SeekCompletion done;
    {
        std::lock_guard lock(seekMutex_);
        // Kept for retrySeek, which has no other source for the requested time.
        offset_ = time;
        audioBus_.setPlaying(false);
        done = trySeek(time, std::move(completion));
    }
    if (done)
        done(std::nullopt);
}

// Compares the playing time of the queued packets with 1 + time seconds. At 1152 frames per packet
// and 44100 Hz, 38 packets hold 0.993 s and 39 hold 1.019 s, so a seek to 0 waits with 38 queued
// and goes through with 39. Without a converter the queue counts as 0 seconds. Call it with
// seekMutex_ held.
AudioStreamer::SeekCompletion AudioStreamer::trySeek(double time, SeekCompletion completion) {
    bool haveConverter = false;
    double queuedSeconds = 0.0;
    {
        std::lock_guard lock(converterMutex_);
        if (ownedConverter_) {
            haveConverter = true;
            const auto& source = ownedConverter_->getSourceFormat();
            queuedSeconds = source.framesPerPacket * double(ownedConverter_->getQueuedPacketCount()) / source.sampleRate;
        }
    }
    if (1.0 + time > queuedSeconds) {
        seekPending_ = true;
        // There is one pending slot: a newer seek replaces the completion of an older one.
        seekCompletion_ = std::move(completion);
        return {};
    }
    seekPending_ = false;
    seekCompletion_ = nullptr;
    offset_ = time;
    if (haveConverter)
        Logger::warning("Seeking is not allowed during live streams");
    // Drops the samples converted so far and turns playing back on in one step; the packets in the
    // converter stay queued.
    audioBus_.requestReset(true);
    // An empty result stands for "still pending", so a finished seek that had no completion
    // answers a callable that does nothing.
    return completion ? std::move(completion) : [](const std::optional<std::string>&) {};
}

void AudioStreamer::retrySeek() {
    SeekCompletion done;
    {
        std::lock_guard lock(seekMutex_);
        if (!seekPending_)
            return;
        // The completion is moved out for the try, and trySeek moves it back when the queue is
        // still too short, so it survives any number of retries.
        done = trySeek(offset_, std::move(seekCompletion_));
    }
    if (done)
        done(std::nullopt);
}

void AudioStreamer::downloaderDidReceiveData(AudioDownloader&, const uint8_t* data, size_t size) {
    parser_.parse(data, size);
}

void AudioStreamer::parserDidParseAudioFormat(AudioParser&, const AudioStreamDescription& format) {
    Logger::debug("parser received audio format:");
    Logger::debug("   - mSampleRate: " + std::to_string(format.sampleRate));
    Logger::debug("   - mFormatID: " + std::to_string(format.formatId));
    Logger::debug("   - mBytesPerPacket: " + std::to_string(format.bytesPerPacket));
    Logger::debug("   - mFramesPerPacket: " + std::to_string(format.framesPerPacket));
    Logger::debug("   - mBytesPerFrame: " + std::to_string(format.bytesPerFrame));
    Logger::debug("   - mChannelsPerFrame: " + std::to_string(format.channelsPerFrame));
    Logger::debug("   - mBitsPerChannel: " + std::to_string(format.bitsPerChannel));

    // The target rate is the last one the node reported, or kDefaultSampleRate before the first
    // report.
    const AudioFormat target{double(outputRate_.load(std::memory_order_acquire)), 2, true};
    auto converter = AudioConverter::create(format, target);
    if (!converter)
        Logger::error("Could not create converter");
    // Packets of a format no converter takes are dropped until a format one does.
    replaceConverter(std::move(converter));
}

void AudioStreamer::replaceConverter(std::unique_ptr<AudioConverter> next) {
    AudioConverter* raw = next.get();
    // Declared outside the locked block so that the old converter is destroyed at the end of the
    // function, after the wait and without converterMutex_ held.
    std::unique_ptr<AudioConverter> old;
    {
        std::lock_guard lock(converterMutex_);
        old = std::move(ownedConverter_);
        ownedConverter_ = std::move(next);
        // This side stores converter_ and then reads converterInUse_; the audio thread stores
        // converterInUse_ and then reads converter_. Sequential consistency guarantees that at
        // least one side sees the other's store. With weaker ordering both could miss it, and a
        // converter in use would be freed.
        converter_.store(raw, std::memory_order_seq_cst);
    }
    if (raw != nullptr)
        reportedMissingConverter_ = false;
    // The audio thread announces the converter it uses before checking it is still the current
    // one; once it no longer announces the old one, nothing on that thread can reach it.
    while (old && converterInUse_.load(std::memory_order_seq_cst) == old.get())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void AudioStreamer::parserDidParseAudioPacket(AudioParser&, const uint8_t* packet, size_t size) {
    AudioConverter* converter = ownedConverter_.get();  // only this thread changes it
    if (converter == nullptr) {
        // One line per stretch without a converter, not one per packet.
        if (!reportedMissingConverter_)
            Logger::error("Parsed audio packet received before converter was created");
        reportedMissingConverter_ = true;
        return;
    }
    // Conversion runs on the audio thread; its errors are collected and logged here, on the
    // delivery thread, with at most one line per packet.
    converter->addPacket(packet, size);
    if (converter->takeConversionErrorCount() > 0)
        Logger::error("Error while calling AudioConverterFillComplexBuffer");
    // The queue has just grown, which is what a pending seek waits for.
    retrySeek();
}

AudioConverter* AudioStreamer::acquireConverter() noexcept {
    AudioConverter* converter = converter_.load(std::memory_order_seq_cst);
    if (converter == nullptr)
        return nullptr;
    converterInUse_.store(converter, std::memory_order_seq_cst);
    // If the converter was replaced between the first load and the announcement, the delivery
    // thread may have checked converterInUse_ too early to see it and freed the object. The
    // pointer must not be dereferenced until this second load agrees.
    if (converter_.load(std::memory_order_seq_cst) != converter) {
        // Replaced meanwhile: the next block takes the new one.
        converterInUse_.store(nullptr, std::memory_order_seq_cst);
        return nullptr;
    }
    return converter;
}

void AudioStreamer::releaseConverter() noexcept {
    converterInUse_.store(nullptr, std::memory_order_seq_cst);
}

// Converts one packet's worth of frames per call and answers null when there is no converter or
// nothing is buffered. The PCM bus calls again while it still needs samples.
const PcmBuffer* AudioStreamer::readAudioBufferForPCMBufferStreamAudioBus() noexcept {
    AudioConverter* converter = acquireConverter();
    if (converter == nullptr)
        return nullptr;
    const PcmBuffer* converted = nullptr;
    if (converter->isBuffered()) {
        const double rate = outputRate_.load(std::memory_order_acquire);
        // A converter made before the node's first report converts to the rate reported since.
        if (converter->getTargetSampleRate() != rate)
            converter->updateTargetFormat(AudioFormat{rate, 2, true}, false);
        converted = converter->convert(converter->getSourceFormat().framesPerPacket);
    }
    if (converted != nullptr) {
        // The count is in samples, not frames: 1152 frames with a stride of 2 make 2304 samples,
        // or 4608 bytes. Both the copy and frameLength are capped to what handoff_ can hold.
        const size_t count = static_cast<size_t>(converted->frameLength) * converted->stride;
        std::memcpy(handoff_.data(), converted->data(), std::min(count, handoff_.samples.size()) * sizeof(int16_t));
        handoff_.frameLength = std::min(converted->frameLength, handoff_.frameCapacity);
        converted_ = true;
    }
    // Released only after the copy, because from here on the delivery thread may free the
    // converter.
    releaseConverter();
    return converted != nullptr ? &handoff_ : nullptr;
}

// The node calls this for every block, so an unchanged rate returns at once, and a rate of 0 is
// ignored.
void AudioStreamer::streamPlayerNodeDidChangeSampleRate(StreamPlayerNode*, uint32_t sampleRate) noexcept {
    if (sampleRate == 0 || sampleRate == outputRate_.load(std::memory_order_relaxed))
        return;
    outputRate_.store(sampleRate, std::memory_order_release);
    // Before anything was converted the new rate only sets the target: a node in a graph that
    // does not run at 48 kHz plays what it loaded without another "play".
    if (!converted_)
        return;
    if (AudioConverter* converter = acquireConverter()) {
        converter->updateTargetFormat(AudioFormat{double(sampleRate), 2, true}, true);
        releaseConverter();
    }
    // The queued samples were made for the old rate, so they are dropped; as this already runs on
    // the audio thread, no reset request is needed. Playback then stays off until play() or a
    // completed seek.
    audioBus_.resetNow();
    audioBus_.setPlaying(false);
}

} // namespace zentrova
