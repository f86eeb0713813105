#include <zentrova/media/RecordingWriter.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/media/TemporaryRecording.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace zentrova {

namespace {

// The writer thread drains once a period, and looks at the ring once a poll.
constexpr std::chrono::milliseconds kDrainPeriod{1000};
constexpr std::chrono::milliseconds kDrainPoll{50};

} // namespace

RecordingWriter::Staging::Staging(uint32_t channels)
    : planar(channels, DRAIN_FRAMES), interleaved(channels, DRAIN_FRAMES), resampler(channels, DRAIN_FRAMES),
      converted(channels, DRAIN_FRAMES) {}

RecordingWriter::RecordingWriter(TemporaryRecording& recording, uint32_t channels, uint32_t recordingRate)
    : recording_(recording), channels_(channels), blockReads_(channels), recordingRate_(recordingRate) {}

RecordingWriter::~RecordingWriter() {
    stopThread();
}

void RecordingWriter::noteInputRate(uint32_t rate) noexcept {
    if (rate != inputRate_.load(std::memory_order_relaxed)) {
        inputRate_.store(rate);
        inputRateChanged_.store(true);
    }
}

void RecordingWriter::fixRecordingRate(uint32_t rate) noexcept {
    uint32_t unset = 0;
    if (rate != 0)
        recordingRate_.compare_exchange_strong(unset, rate);
}

bool RecordingWriter::prepare(bool converting) noexcept {
    if (converting && !makeStaging())
        return false;
    if (staging_ != nullptr)
        staging_->resampler.reset();
    inputRateChanged_.store(false);
    stopRequested_.store(false);
    dropped_.store(0);
    // No block is consumed and no writer runs: both sides of the gaps' ring are this thread's.
    gaps_.clear();
    producedFrames_ = 0;
    openGap_ = 0;
    consumedFrames_ = 0;
    reportedDropped_ = 0;
    seenDropped_ = 0;
    return true;
}

bool RecordingWriter::admitBlock(uint32_t frames) noexcept {
    if (openGap_ != 0) {
        // Published before the block: a writer that sees the block's frames sees the gap too.
        const Gap gap{producedFrames_, openGap_};
        if (gaps_.produce(&gap, 1) != 1)
            return false;
        openGap_ = 0;
    }
    producedFrames_ += frames;
    return true;
}

void RecordingWriter::countDropped(uint32_t frames) noexcept {
    dropped_.fetch_add(frames, std::memory_order_relaxed);
    openGap_ += frames;
}

void RecordingWriter::skipBlock(uint32_t frames) {
    dropped_.fetch_add(frames, std::memory_order_relaxed);
    if (recording_.isOpen())
        writeSilence(frames, inputRate_.load(), recordingRate_.load());
    reportDropped(false);
}

bool RecordingWriter::makeStaging() noexcept {
    if (staging_ != nullptr)
        return true;
    try {
        const uint64_t bytes = 3 * uint64_t(channels_) * DRAIN_FRAMES * sizeof(float) +
                               Resampler::storageBytes(channels_, DRAIN_FRAMES);
        if (!heldStaging_.resize(bytes, "A recorder's conversion scratch"))
            return false;
        staging_ = std::make_unique<Staging>(channels_);
        return true;
    } catch (...) {
        (void)heldStaging_.resize(0, "A recorder's conversion scratch");
        return false;
    }
}

void RecordingWriter::startThread(AudioRingBuffer<float>& ring, uint32_t ringFrames) {
    stopRequested_.store(false);
    thread_ = std::thread([this, &ring, ringFrames] { threadProcess(ring, ringFrames); });
}

void RecordingWriter::stopThread() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopRequested_.store(true);
    }
    wake_.notify_all();
    thread_.join();
}

void RecordingWriter::threadProcess(AudioRingBuffer<float>& ring, uint32_t ringFrames) {
    auto lastDrain = std::chrono::steady_clock::now();
    while (!stopRequested_.load()) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wake_.wait_for(lock, kDrainPoll, [this] { return stopRequested_.load(); });
        }
        // Once a second, or as soon as the ring is a third full: blocks arriving at a rate the
        // ring holds less than three seconds of (a rate no start knew) still find room.
        const auto now = std::chrono::steady_clock::now();
        if (!stopRequested_.load() && now - lastDrain < kDrainPeriod &&
            ring.getAvailableFramesToConsume() < ringFrames / 3)
            continue;
        lastDrain = now;
        // A rate the first block fixed after the start: the note says it before the samples land.
        recording_.noteRate(recordingRate_.load());
        drain(&ring, false);
        recording_.flush();
    }
}

void RecordingWriter::reportDropped(bool ending) {
    const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    // While blocks are still being dropped the run goes on: it is logged once, when it ends.
    const bool growing = dropped != seenDropped_;
    seenDropped_ = dropped;
    if ((growing && !ending) || dropped == reportedDropped_)
        return;
    Logger::warning("[RecorderNode] Dropped " + std::to_string(dropped - reportedDropped_) +
                    " frames: the recording ring had no room for them (" + std::to_string(dropped) +
                    " in this recording); they are kept as silence.");
    reportedDropped_ = dropped;
}

void RecordingWriter::drain(AudioRingBuffer<float>* ring, bool endOfInput) {
    // Without staging, no ring was ever drained and no converter ever held a frame back.
    if (!recording_.isOpen() || staging_ == nullptr) {
        reportDropped(endOfInput);
        return;
    }
    Staging& staging = *staging_;
    if (inputRateChanged_.exchange(false))
        staging.resampler.reset();
    const uint32_t inputRate = inputRate_.load();
    const uint32_t recordingRate = recordingRate_.load();

    if (ring != nullptr) {
        for (;;) {
            // The frames held first, then the gaps: every gap before those frames is seen.
            const uint32_t held = ring->getAvailableFramesToConsume();
            Gap gap{};
            const bool gapWaiting = gaps_.read(&gap, 1) == 1;
            const uint64_t untilGap = gapWaiting ? gap.position - consumedFrames_ : held;
            const auto frames = static_cast<uint32_t>(std::min<uint64_t>(held, untilGap));
            moveFromRing(*ring, frames, inputRate, recordingRate);
            if (gapWaiting && consumedFrames_ == gap.position) {
                writeSilence(gap.frames, inputRate, recordingRate);
                gaps_.discard(1);
            } else if (frames == 0) {
                break;
            }
        }
    }
    if (endOfInput) {
        // The blocks dropped after the last one kept: no block follows to publish their gap.
        writeSilence(std::exchange(openGap_, 0), inputRate, recordingRate);
        if (inputRate != recordingRate) {
            // The converter's tail: what it held back waiting for more input.
            const uint32_t capacity = staging.converted.getMaxNumberOfFrames();
            for (int guard = 0; guard < 64; ++guard) {
                const uint32_t produced =
                    staging.resampler.process(staging.interleaved.getBuffer(), staging.converted.getBuffer(),
                                              inputRate, recordingRate, 0, capacity, channels_, true);
                if (produced == 0)
                    break;
                recording_.write(staging.converted.getBuffer(), produced);
            }
        }
        staging.resampler.reset();
    }
    reportDropped(endOfInput);
}

void RecordingWriter::moveFromRing(AudioRingBuffer<float>& ring, uint32_t frames, uint32_t inputRate,
                                   uint32_t recordingRate) {
    Staging& staging = *staging_;
    AudioBuffer<float> planar(channels_, DRAIN_FRAMES, false, inputRate, staging.planar.getBuffers());
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, DRAIN_FRAMES);
        ring.consume(planar, n);
        const float* interleaved = staging.planar.getBuffer();
        if (channels_ > 1) {
            conversion::interleave<float>(staging.planar.getBuffers(), staging.interleaved.getBuffer(), channels_, n);
            interleaved = staging.interleaved.getBuffer();
        }
        if (inputRate == recordingRate)
            recording_.write(interleaved, n);
        else
            writeConverted(interleaved, n, inputRate, recordingRate);
        done += n;
        consumedFrames_ += n;
    }
}

void RecordingWriter::writeSilence(uint64_t frames, uint32_t inputRate, uint32_t recordingRate) {
    if (frames == 0)
        return;
    if (inputRate == recordingRate) {
        recording_.writeSilence(frames);
        return;
    }
    if (staging_ == nullptr) {
        // No converter could be made: the silence's length at the recording rate.
        recording_.writeSilence(frames * recordingRate / std::max<uint32_t>(inputRate, 1));
        return;
    }
    // Through the converter, as the audio would have gone: what follows keeps its place to the frame.
    float* zeros = staging_->interleaved.getBuffer();
    std::fill_n(zeros, size_t(DRAIN_FRAMES) * channels_, 0.0f);
    while (frames != 0) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, DRAIN_FRAMES));
        writeConverted(zeros, n, inputRate, recordingRate);
        frames -= n;
    }
}

void RecordingWriter::writeBlock(const AudioBuffer<float>& buffer, uint32_t frames) {
    if (!recording_.isOpen())
        return;
    const bool rateChanged = inputRateChanged_.exchange(false);
    const uint32_t inputRate = inputRate_.load();
    const uint32_t recordingRate = recordingRate_.load();
    recording_.noteRate(recordingRate);
    if (inputRate != recordingRate && !makeStaging()) {
        // No converter could be made for this block: it is lost, counted like one the ring refused.
        skipBlock(frames);
        return;
    }
    if (rateChanged && staging_ != nullptr)
        staging_->resampler.reset();
    std::vector<const float*>& channels = blockReads_;
    for (uint32_t c = 0; c < channels_; ++c)
        channels[c] = buffer.getReadPointer(c);
    if (inputRate == recordingRate) {
        recording_.writePlanar(channels.data(), frames);
    } else {
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min(frames - done, DRAIN_FRAMES);
            float* interleaved = staging_->interleaved.getBuffer();
            conversion::interleave<float>(channels.data(), interleaved, channels_, n);
            writeConverted(interleaved, n, inputRate, recordingRate);
            for (const float*& channel : channels)
                channel += n;
            done += n;
        }
    }
    reportDropped(false);
}

void RecordingWriter::writeConverted(const float* interleaved, uint32_t frames, uint32_t inputRate,
                                     uint32_t recordingRate) {
    // Feed the converter no more input than its output scratch can take at this ratio, and let it
    // give back what it held over before the next piece, so nothing it was handed is dropped.
    Resampler& resampler = staging_->resampler;
    const uint32_t capacity = staging_->converted.getMaxNumberOfFrames();
    const double ratio = double(recordingRate) / double(inputRate);
    const uint32_t piece =
        ratio <= 1.0 ? capacity : std::max<uint32_t>(1, uint32_t(double(capacity - 8) / ratio));
    float* output = staging_->converted.getBuffer();
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(piece, frames - done);
        uint32_t produced = resampler.process(interleaved + size_t(done) * channels_, output, inputRate,
                                              recordingRate, count, capacity, channels_, false);
        recording_.write(output, produced);
        done += count;
        while (resampler.getNumberOfBufferedFrames() != 0) {
            produced = resampler.process(interleaved, output, inputRate, recordingRate, 0, capacity, channels_, false);
            if (produced == 0)
                break;
            recording_.write(output, produced);
        }
    }
}

} // namespace zentrova
