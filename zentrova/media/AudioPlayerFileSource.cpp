#include <zentrova/media/AudioPlayerFileSource.h>

#include <zentrova/core/Logger.h>
#include <zentrova/media/OfflineRendering.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace zentrova {

namespace {

// Refuses before the file is touched, then opens it and checks that it can be played.
std::unique_ptr<WavDecoder> openWavDecoder(const std::string& path, Codec codec) {
    if (codec != Codec::WAV)
        throw std::runtime_error("Only Wav file is allowed!");
    auto decoder = std::make_unique<WavDecoder>(path);
    if (!AudioPlayerSource::isPlayableFormat(decoder->getSampleRate(), decoder->getNumberOfChannels())) {
        Logger::error("[AudioPlayerFileSource] Cannot play audio of " + std::to_string(decoder->getNumberOfChannels()) +
                      " channels at " + std::to_string(decoder->getSampleRate()) + " Hz: " + path);
        throw std::runtime_error("Could not load audio");
    }
    return decoder;
}

// Offline playback: the most frames the ring and the scratch hold. The thread that renders reads
// the file itself whenever the ring runs short, so a ring ahead of it by a second serves nothing;
// in a second's ring every fill moved on to pages not touched before, and their first touches
// cost a short render more than reading the file did. At this size the ring and the scratch each
// stay under the size from which a block is a mapping of its own, whose making and returning to
// the system cost a short render more again.
constexpr uint32_t kOfflineRingFrames = 4096;

// Frames the ring and the scratch each hold: a second, or less for offline playback.
uint32_t ringFramesFor(uint32_t sampleRate, Playback playback) {
    return playback == Playback::Offline ? std::min(sampleRate, kOfflineRingFrames) : sampleRate;
}

// The ring (with its spare slot) and the scratch, counted before they are made. A refusal is kept
// for this thread, so the player that asked can say which limit it met.
ResourceLimits::BufferedAudio countedRing(uint32_t frames, uint32_t channels) {
    ResourceLimits::BufferedAudio held;
    if (!held.resize((2 * uint64_t(frames) * channels + 1) * sizeof(float), "A streamed file's ring"))
        throw std::runtime_error("Could not load audio");
    return held;
}

constexpr auto kReaderPeriod = std::chrono::milliseconds(100);

// Offline playback: the first fill's frames; each fill after reads twice as many as the one before,
// up to the ring's size.
constexpr uint32_t kFirstOfflineFillFrames = 4096;

} // namespace

AudioPlayerFileSource::AudioPlayerFileSource(const std::string& path, Codec codec, Playback playback)
    : decoder_(openWavDecoder(path, codec)), sampleRate_(decoder_->getSampleRate()),
      numberOfChannels_(decoder_->getNumberOfChannels()), numberOfFrames_(decoder_->getNumberOfFrames()),
      endFrame_(numberOfFrames_),
      held_(countedRing(ringFramesFor(sampleRate_, playback), numberOfChannels_)),
      scratch_(std::make_unique<buffer::AudioData<float>>(numberOfChannels_, ringFramesFor(sampleRate_, playback),
                                                          pagingFor(playback))),
      ringStorage_(1, ringFramesFor(sampleRate_, playback) * numberOfChannels_ + 1, pagingFor(playback)),
      ring_(ringFramesFor(sampleRate_, playback) * numberOfChannels_, ringStorage_.getBuffer()),
      refillThreshold_(sampleRate_ * 300 / 1000), playback_(playback), fillLimitFrames_(kFirstOfflineFillFrames) {
    if (playback_ == Playback::Offline)
        return;
    {
        std::lock_guard lock(mutex_);
        fillRingBuffer();
    }
    startFileReaderThread();
}

AudioPlayerFileSource::~AudioPlayerFileSource() {
    stopFileReaderThread();
}

void AudioPlayerFileSource::startFileReaderThread() {
    stop_.store(false);
    reader_ = std::thread([this] { fileReaderThreadProcess(); });
}

void AudioPlayerFileSource::stopFileReaderThread() {
    {
        std::lock_guard lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (reader_.joinable())
        reader_.join();
}

void AudioPlayerFileSource::fileReaderThreadProcess() {
    try {
        // Each fill runs under the mutex, so a control thread that moves the region sees the ring
        // and the read frame of a finished fill, never of one half done.
        std::unique_lock lock(mutex_);
        while (!stop_.load()) {
            fillRingBuffer();
            wake_.wait_until(lock, std::chrono::steady_clock::now() + kReaderPeriod,
                             [this] { return stop_.load() || hasPendingSeek(); });
        }
    } catch (const std::exception& e) {
        // Nothing may leave a thread entry; the source then plays out what the ring holds.
        Logger::error(std::string("[AudioPlayerFileSource] The file reader stopped: ") + e.what());
    }
}

bool AudioPlayerFileSource::hasPendingSeek() const {
    return seekRequests_.load() != seeksHandled_.load();
}

// Mutex held; the caller wakes the reader once it has let the mutex go.
void AudioPlayerFileSource::requestSeek(unsigned frame) {
    seekTarget_.store(frame);
    seekRequests_.fetch_add(1);
}

bool AudioPlayerFileSource::bufferedWithin(unsigned start, unsigned end) const {
    // The read frame first: a fill between the two loads can then only make the ring look longer,
    // which at worst asks for a seek that was not needed.
    const int64_t read = readFrame_.load();
    const int64_t buffered = ring_.getAvailableItemsToConsume() / numberOfChannels_;
    const int64_t oldStart = startFrame_.load();
    const int64_t oldEnd = effectiveEnd();
    const int64_t first = read - buffered;
    if (first >= oldStart)
        return first >= start && read <= end;
    // The ring runs to the old end and on from the old start.
    return oldStart >= start && oldEnd <= end;
}

void AudioPlayerFileSource::takeRingGuard() {
    while (ringGuard_.exchange(true))
        std::this_thread::yield();
}

unsigned AudioPlayerFileSource::effectiveEnd() const {
    return std::max(endFrame_.load(), startFrame_.load());
}

void AudioPlayerFileSource::readFrames(unsigned fromFrame, unsigned count, unsigned scratchFrame) {
    if (count == 0)
        return;
    float* destination = scratch_->getBuffer() + static_cast<size_t>(scratchFrame) * numberOfChannels_;
    // A file that cannot deliver what it declared plays silence there; the reader does not log per pass.
    if (!decoder_->read(destination, fromFrame, count) && fromFrame >= numberOfFrames_)
        std::fill(destination, destination + static_cast<size_t>(count) * numberOfChannels_, 0.0f);
}

// Reader thread (or the constructor), with the mutex held.
void AudioPlayerFileSource::fillRingBuffer(unsigned whenShort) {
    // The seek comes first, and clears the end flags itself under the guard: a flag the reader set
    // from the old position just after a control thread cleared it would otherwise hold the reader
    // at its end, with the seek never done and the source silent for good.
    const uint64_t requests = seekRequests_.load();
    if (requests != seeksHandled_.load()) {
        takeRingGuard();
        readFrame_.store(seekTarget_.load());
        ring_.discard(ring_.getAvailableItemsToConsume());
        readerAtEnd_.store(false);
        finished_.store(false);
        seeksHandled_.store(requests);
        ringGuard_.store(false);
    }
    if (readerAtEnd_.load())
        return;
    if (ring_.getAvailableItemsToConsume() / numberOfChannels_ > std::max(refillThreshold_, whenShort))
        return;

    unsigned space = ring_.getAvailableItemsToProduce() / numberOfChannels_;
    if (playback_ == Playback::Offline) {
        space = std::min(space, fillLimitFrames_);
        fillLimitFrames_ = std::min<uint32_t>(fillLimitFrames_ * 2, ring_.getCapacity() / numberOfChannels_);
    }
    const unsigned start = startFrame_.load();
    const unsigned end = effectiveEnd();
    const bool looping = looping_.load();
    unsigned pos = readFrame_.load();
    // A frame before the start (a seek computed against an older start) plays from the start,
    // looping or not; one past the end wraps or ends.
    if (pos < start)
        pos = start;
    else if (pos > end)
        pos = looping ? start : end;

    const unsigned take = static_cast<unsigned>(std::min<uint64_t>(uint64_t(pos) + space, end) - pos);
    readFrames(pos, take, 0);
    unsigned taken = take;
    unsigned next = pos + space;
    bool atEnd = false;
    if (uint64_t(pos) + space >= end) {
        if (looping) {
            const unsigned wrap = std::min(end - start, space - take);
            readFrames(start, wrap, take);
            taken += wrap;
            next = start + wrap;
        } else {
            atEnd = true;
            next = end;
        }
    }
    // Samples first, then the flags: read must not see the end reached while the last samples are
    // still on their way into the ring.
    ring_.produce(scratch_->getBuffer(), taken * numberOfChannels_);
    readFrame_.store(next);
    if (atEnd)
        readerAtEnd_.store(true);
}

unsigned AudioPlayerFileSource::read(float* output, unsigned numberOfFrames) noexcept {
    if (playback_ == Playback::Offline || OfflineRendering::onThisThread())
        return readWaitingForTheFile(output, numberOfFrames);
    if (hasPendingSeek())
        return 0;
    if (ringGuard_.exchange(true))
        return 0;
    unsigned delivered = 0;
    // Checked again under the guard: a seek requested since the first look must not let samples
    // from before it through.
    if (!hasPendingSeek()) {
        const uint64_t wanted = static_cast<uint64_t>(numberOfFrames) * numberOfChannels_;
        const unsigned readable = ring_.getAvailableItemsToConsume();
        const unsigned n =
            static_cast<unsigned>(std::min<uint64_t>(wanted, readable - readable % numberOfChannels_));
        ring_.consume(output, n);
        // The flag before the count: the reader sets it after its last samples are in the ring, so
        // once it is seen those samples are counted too. Counted first, the ring could look empty
        // just before they arrived and the flag be read just after, ending the source unheard.
        const bool readerAtEnd = readerAtEnd_.load(std::memory_order_acquire);
        if (readerAtEnd && ring_.getAvailableItemsToConsume() == 0)
            finished_.store(true);
        delivered = n / numberOfChannels_;
    }
    ringGuard_.store(false);
    return delivered;
}

unsigned AudioPlayerFileSource::readWaitingForTheFile(float* output, unsigned numberOfFrames) noexcept {
    try {
        // The reader fills under the mutex too: holding it, this thread is the ring's only
        // producer and its only consumer.
        std::lock_guard lock(mutex_);
        unsigned delivered = 0;
        while (delivered < numberOfFrames) {
            const unsigned wanted = numberOfFrames - delivered;
            if (hasPendingSeek() || ring_.getAvailableItemsToConsume() / numberOfChannels_ < wanted)
                fillRingBuffer(wanted);
            const unsigned readable = ring_.getAvailableItemsToConsume() / numberOfChannels_;
            // Nothing more: the region has been read (or, looping over a region of no frames,
            // there is nothing to read).
            if (readable == 0)
                break;
            const unsigned n = std::min(wanted, readable);
            ring_.consume(output + static_cast<size_t>(delivered) * numberOfChannels_, n * numberOfChannels_);
            delivered += n;
        }
        if (ring_.getAvailableItemsToConsume() == 0 && readerAtEnd_.load())
            finished_.store(true);
        return delivered;
    } catch (const std::system_error&) {
        return 0;
    }
}

double AudioPlayerFileSource::getDuration() {
    return sampleRate_ == 0 ? 0.0 : static_cast<double>(numberOfFrames_) / sampleRate_;
}

uint64_t AudioPlayerFileSource::heardFrame() const {
    const int64_t buffered = ring_.getAvailableItemsToConsume() / numberOfChannels_;
    const int64_t start = startFrame_.load();
    const int64_t region = static_cast<int64_t>(effectiveEnd()) - start;
    int64_t heard = static_cast<int64_t>(readFrame_.load()) - buffered;
    // Frames before the region's start that the ring still holds were read before a loop wrap:
    // count them back from the end of the region.
    if (heard < start && region > 0) {
        const int64_t behind = (start - heard) % region;
        heard = behind == 0 ? start : start + region - behind;
    }
    return static_cast<uint64_t>(std::max<int64_t>(heard, 0));
}

double AudioPlayerFileSource::getPosition() {
    if (!(getDuration() > 0.0) || sampleRate_ == 0 || numberOfChannels_ == 0)
        return 0.0;
    if (hasPendingSeek())
        return static_cast<double>(seekTarget_.load()) / sampleRate_;
    return static_cast<double>(heardFrame()) / sampleRate_;
}

void AudioPlayerFileSource::setPosition(double seconds) {
    {
        std::lock_guard lock(mutex_);
        if (seconds > getEndPosition()) {
            requestSeek(endFrame_.load());
        } else {
            readerAtEnd_.store(false);
            finished_.store(false);
            if (seconds < getStartPosition())
                requestSeek(startFrame_.load());
            else
                requestSeek(
                    static_cast<unsigned>(std::min<uint64_t>(secondsToFrames(sampleRate_, seconds), numberOfFrames_)));
        }
    }
    wake_.notify_all();
}

double AudioPlayerFileSource::getStartPosition() {
    return sampleRate_ == 0 ? 0.0 : static_cast<double>(startFrame_.load()) / sampleRate_;
}

void AudioPlayerFileSource::setStartPosition(double seconds) {
    bool seek = false;
    {
        std::lock_guard lock(mutex_);
        const unsigned f =
            static_cast<unsigned>(std::min<uint64_t>(secondsToFrames(sampleRate_, seconds), endFrame_.load()));
        // Also when only the ring holds frames before the new start (the first fill reads from
        // frame 0, before a start set afterwards; a wrap to an earlier start): playback starts at
        // the start, as with the memory source. A pending seek refills the ring anyway.
        seek = !hasPendingSeek() && (readFrame_.load() < f || !bufferedWithin(f, std::max(f, endFrame_.load())));
        startFrame_.store(f);
        if (seek) {
            readerAtEnd_.store(false);
            finished_.store(false);
            requestSeek(f);
        }
    }
    if (seek)
        wake_.notify_all();
}

double AudioPlayerFileSource::getEndPosition() {
    return sampleRate_ == 0 ? 0.0 : static_cast<double>(endFrame_.load()) / sampleRate_;
}

void AudioPlayerFileSource::setEndPosition(double seconds) {
    bool seek = false;
    {
        std::lock_guard lock(mutex_);
        uint64_t e = seconds > getDuration()
                         ? numberOfFrames_
                         : std::min<uint64_t>(secondsToFrames(sampleRate_, seconds), numberOfFrames_);
        e = std::max<uint64_t>(e, startFrame_.load());
        // Also when the ring holds a wrap at an old end beyond the new one, which the read frame
        // alone does not show.
        seek = !hasPendingSeek() &&
               (readFrame_.load() > e || !bufferedWithin(startFrame_.load(), static_cast<unsigned>(e)));
        endFrame_.store(static_cast<unsigned>(e));
        if (seek) {
            readerAtEnd_.store(false);
            finished_.store(false);
            requestSeek(looping_.load() ? startFrame_.load() : static_cast<unsigned>(e));
        }
    }
    if (seek)
        wake_.notify_all();
}

} // namespace zentrova
