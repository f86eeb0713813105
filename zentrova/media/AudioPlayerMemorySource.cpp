/*
 * Loads audio into one interleaved float array, or points at a caller's, and plays a region of it
 * through read, going back to the start when looping. The decoding and buffer constructors finish
 * by setting data_, the format and a region that spans the whole material. The setters store
 * requested values, clamped against one another. Each read first calls applyPendingPositions to
 * turn those requests into its own ordered region and position, then copies runs of samples,
 * mixing the ones near the loop point when a crossfade applies. Decoding replaces data_ and plain,
 * non-atomic counts, so it must not overlap a read.
 */
#include <zentrova/media/AudioPlayerMemorySource.h>

#include <zentrova/core/FileReader.h>
#include <zentrova/core/Logger.h>
#include <zentrova/media/AppleDecoder.h>
#include <zentrova/media/WavDecoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zentrova {

namespace {

constexpr const char* kCouldNotLoad = "Could not load audio";
constexpr const char* kPlayerHeldAudio = "Audio of a player";
constexpr const char* kCrossfadeWarning =
    "[AudioPlayerMemorySource] The loop crossfade needs as much audio before the start position as the fade is "
    "long, and a longer loop region. Falling back to an uncrossfaded loop point.";

} // namespace

AudioPlayerMemorySource::AudioPlayerMemorySource() {
    buildCrossfadeTables();
}

AudioPlayerMemorySource::AudioPlayerMemorySource(const std::string& path, Codec codec) {
    buildCrossfadeTables();
    // False covers both a decoder's refusal and material that adoptDecodedSamples turns down; an
    // unreadable path throws from inside decode with its own message.
    if (!decode(path, codec))
        throw std::runtime_error(kCouldNotLoad);
}

AudioPlayerMemorySource::AudioPlayerMemorySource(const std::vector<uint8_t>& bytes, Codec codec) {
    buildCrossfadeTables();
    if (!decode(bytes, codec))
        throw std::runtime_error(kCouldNotLoad);
}

AudioPlayerMemorySource::AudioPlayerMemorySource(AudioBuffer<float>& buffer, bool copy) {
    buildCrossfadeTables();
    const unsigned channels = buffer.getNumberOfChannels();
    const unsigned frames = buffer.getNumberOfFrames();
    // Layout matters for two channels only: a mono buffer has nothing to interleave, so it can be
    // played in place whatever its flag says.
    const bool planarStereo = channels == 2 && !buffer.getIsInterleaved();
    if (!isPlayableFormat(buffer.getSampleRate(), channels) || buffer.getWritePointer() == nullptr ||
        (planarStereo && !copy)) {
        Logger::error("[AudioPlayerMemorySource] Cannot play a buffer of " + std::to_string(channels) +
                      " channels at " + std::to_string(buffer.getSampleRate()) + " Hz" +
                      (planarStereo && !copy ? " in planar layout without copying it." : "."));
        throw std::runtime_error(kCouldNotLoad);
    }
    const size_t total = static_cast<size_t>(frames) * channels;
    // A buffer of zero frames passes this test. Copied, it leaves data_ pointing into an empty
    // vector, possibly null, which read accepts because end_ is 0.
    if (frames != 0 && buffer.getWritePointer(0) == nullptr)
        throw std::runtime_error(kCouldNotLoad);
    if (copy) {
        // The bytes are counted before the vector grows, so a refusal costs no allocation.
        if (!held_.resize(uint64_t(total) * sizeof(float), kPlayerHeldAudio))
            throw std::runtime_error(kCouldNotLoad);
        samples_.resize(total);
        if (planarStereo) {
            for (unsigned f = 0; f < frames; ++f)
                for (unsigned c = 0; c < 2; ++c)
                    samples_[size_t(f) * 2 + c] = buffer.getSample(c, f);
        } else if (total != 0) {
            std::memcpy(samples_.data(), buffer.getReadPointer(0), total * sizeof(float));
        }
        data_ = samples_.data();
    } else {
        data_ = buffer.getReadPointer(0);
    }
    sampleRate_ = buffer.getSampleRate();
    numberOfChannels_ = channels;
    numberOfFrames_ = frames;
    // requestedStart_ keeps its initial 0, so the region is the whole buffer: 1000 stereo frames
    // give 0 to 2000 samples.
    requestedEnd_.store(total);
    end_ = total;
}

AudioPlayerMemorySource::~AudioPlayerMemorySource() = default;

// The tables are a quarter turn of cosine and sine, so the squares of the two gains at any index
// add up to 1. Index 0 gives gains of 1 and 0, index 2047 gives 0 and 1; dividing by the size less
// one is what makes the last entry reach the full quarter turn.
void AudioPlayerMemorySource::buildCrossfadeTables() {
    for (unsigned i = 0; i < kCrossfadeTableSize; ++i) {
        const double angle = static_cast<double>(i) / (kCrossfadeTableSize - 1) * 1.5707963267948966;
        fadeOut_[i] = static_cast<float>(std::cos(angle));
        fadeIn_[i] = static_cast<float>(std::sin(angle));
    }
}

bool AudioPlayerMemorySource::decode(const std::string& path, Codec codec) {
    Logger::debug("[AudioPlayerMemorySource] decode: " + path);
    unsigned rate = 0;
    unsigned channels = 0;
    discardSamples();
    // The decoders count what they will decode before they allocate it.
    const ResourceLimits::DecodingInto counted(held_, kPlayerHeldAudio);
    switch (codec) {
    case Codec::WAV:
        if (!WavDecoder::decode(path, samples_, rate, channels)) {
            discardSamples();
            return false;
        }
        break;
    case Codec::APPLE:
        if (!AppleDecoder::decode(path, samples_, rate, channels)) {
            discardSamples();
            return false;
        }
        break;
    // Other codecs are decoded from bytes, so the file is read whole and handed to the other
    // overload, which does its own discarding and adopting. An unreadable path throws here instead
    // of returning false.
    default:
        if (!FileReader::isReadable(path)) {
            Logger::error("[AudioPlayerMemorySource] Cannot read file at path: " + path);
            throw std::runtime_error("Path not readable");
        }
        return decode(FileReader::read(path), codec);
    }
    return adoptDecodedSamples(rate, channels);
}

bool AudioPlayerMemorySource::decode(const std::vector<uint8_t>& bytes, Codec codec) {
    unsigned rate = 0;
    unsigned channels = 0;
    discardSamples();
    const ResourceLimits::DecodingInto counted(held_, kPlayerHeldAudio);
    if (!decodeFromMemory(bytes, codec, samples_, rate, channels)) {
        discardSamples();
        return false;
    }
    return adoptDecodedSamples(rate, channels);
}

// Swapping with an empty vector releases the capacity, which clear() would keep. data_ is reset
// with it so that it does not point at freed storage, and the count returns to 0 to match.
void AudioPlayerMemorySource::discardSamples() {
    std::vector<float>().swap(samples_);
    data_ = nullptr;
    held_.resize(0, kPlayerHeldAudio);
}

bool AudioPlayerMemorySource::adoptDecodedSamples(unsigned sampleRate, unsigned numberOfChannels) {
    // The format is checked first because the channel count is the divisor just below.
    if (!isPlayableFormat(sampleRate, numberOfChannels)) {
        Logger::error("[AudioPlayerMemorySource] Cannot play audio of " + std::to_string(numberOfChannels) +
                      " channels at " + std::to_string(sampleRate) + " Hz.");
        discardSamples();
        return false;
    }
    const size_t frames = samples_.size() / numberOfChannels;
    // numberOfFrames_ has 32 bits, and a larger count would be cut off silently when stored.
    if (frames > std::numeric_limits<uint32_t>::max()) {
        Logger::error("[AudioPlayerMemorySource] The decoded audio has more frames than can be played.");
        discardSamples();
        return false;
    }
    // A trailing partial frame (a truncated file) is not played.
    samples_.resize(frames * numberOfChannels);
    // A decoder that could not trust the file's declared length grew the storage as it went;
    // what it holds beyond the samples is given back rather than kept for the player's life.
    if (samples_.capacity() - samples_.size() > samples_.size() / 8)
        samples_.shrink_to_fit();
    // What the storage holds in the end, which a decoder that could not tell in advance counted
    // as it went.
    if (!held_.resize(uint64_t(samples_.capacity()) * sizeof(float), kPlayerHeldAudio)) {
        discardSamples();
        return false;
    }
    data_ = samples_.data();
    sampleRate_ = sampleRate;
    numberOfChannels_ = numberOfChannels;
    numberOfFrames_ = static_cast<uint32_t>(frames);
    requestedEnd_.store(samples_.size());
    end_ = samples_.size();
    return true;
}

// Callers rule out a zero rate or channel count first. Samples of all channels are counted, so
// 88200 stereo samples at 44100 Hz are 1 second.
double AudioPlayerMemorySource::samplesToSeconds(uint64_t samples) const {
    return static_cast<double>(samples) / (static_cast<double>(numberOfChannels_) * sampleRate_);
}

double AudioPlayerMemorySource::getDuration() {
    return sampleRate_ == 0 ? 0.0 : static_cast<double>(numberOfFrames_) / sampleRate_;
}

double AudioPlayerMemorySource::getPosition() {
    if (!(getDuration() > 0.0) || sampleRate_ == 0 || numberOfChannels_ == 0)
        return 0.0;
    // A seek that no read has taken yet is reported at once, so a caller gets back the position it
    // has just set.
    const uint64_t pending = pendingPosition_.load();
    return samplesToSeconds(pending != kNoPosition ? pending : position_.load());
}

void AudioPlayerMemorySource::setPosition(double seconds) {
    const uint64_t x = secondsToFrames(sampleRate_, seconds) * numberOfChannels_;
    const uint64_t requestedEnd = requestedEnd_.load();
    // A target exactly at the end does not count as beyond it: it clears finished, and the next
    // read without looping sets it again.
    if (x > requestedEnd) {
        pendingPosition_.store(requestedEnd);
        return;
    }
    finished_.store(false);
    pendingPosition_.store(std::max(x, requestedStart_.load()));
}

double AudioPlayerMemorySource::getStartPosition() {
    return sampleRate_ == 0 || numberOfChannels_ == 0 ? 0.0 : samplesToSeconds(requestedStart_.load());
}

// The start is held to the end requested so far, so the order of calls matters when a region
// moves. Going from 0-2 s to 3-5 s, setting the start first leaves it at 2 s; setting the end
// first gives 3-5 s. Moving back to earlier audio needs the start first, since setEndPosition
// holds the end to the start.
void AudioPlayerMemorySource::setStartPosition(double seconds) {
    const uint64_t x = secondsToFrames(sampleRate_, seconds) * numberOfChannels_;
    requestedStart_.store(std::min(x, requestedEnd_.load()));
    warnIfCrossfadeCannotFit();
}

double AudioPlayerMemorySource::getEndPosition() {
    return sampleRate_ == 0 || numberOfChannels_ == 0 ? 0.0 : samplesToSeconds(requestedEnd_.load());
}

void AudioPlayerMemorySource::setEndPosition(double seconds) {
    const uint64_t total = static_cast<uint64_t>(numberOfFrames_) * numberOfChannels_;
    const uint64_t e =
        seconds > getDuration() ? total : std::min(total, secondsToFrames(sampleRate_, seconds) * numberOfChannels_);
    requestedEnd_.store(std::max(e, requestedStart_.load()));
    warnIfCrossfadeCannotFit();
}

void AudioPlayerMemorySource::setLoopCrossfade(double milliseconds) {
    if (sampleRate_ == 0)
        return;
    // NaN counts as 0, like any other value below the range.
    const double ms = milliseconds > 0.0 ? std::min(milliseconds, kMaxLoopCrossfadeMs) : 0.0;
    // At 44100 Hz, 10 ms becomes 441 frames; getLoopCrossfade converts back from whole frames, so
    // it can differ slightly from the value set.
    loopCrossfadeFrames_.store(static_cast<uint32_t>(std::llround(sampleRate_ * ms / 1000.0)));
    warnIfCrossfadeCannotFit();
}

double AudioPlayerMemorySource::getLoopCrossfade() {
    return sampleRate_ == 0 ? 0.0 : loopCrossfadeFrames_.load() * 1000.0 / sampleRate_;
}

// Applies the same two conditions as applyPendingPositions, but on the requested values and from
// the setters, which keeps logging out of read. It does not look at the looping flag, and the
// exchange limits the warning to one per source.
void AudioPlayerMemorySource::warnIfCrossfadeCannotFit() {
    const uint64_t fade = static_cast<uint64_t>(loopCrossfadeFrames_.load()) * numberOfChannels_;
    if (fade == 0)
        return;
    const uint64_t start = requestedStart_.load();
    const uint64_t end = requestedEnd_.load();
    // The two values are loaded separately, and an unsigned difference would wrap to a huge region
    // if the end were the smaller.
    const uint64_t region = end >= start ? end - start : 0;
    if (start >= fade && region > fade)
        return;
    if (!warned_.exchange(true))
        Logger::warning(kCrossfadeWarning);
}

// Start and end are separate atomics, so a read can catch one new and one old; lowering the start
// to the end keeps end_ - start_ from wrapping. The exchange takes a seek and clears it in one
// step. Without a seek the current position is clamped too, so moving the region past it carries
// it along.
void AudioPlayerMemorySource::applyPendingPositions() noexcept {
    start_ = requestedStart_.load();
    end_ = requestedEnd_.load();
    if (start_ > end_)
        start_ = end_;
    const uint64_t pending = pendingPosition_.exchange(kNoPosition);
    const uint64_t candidate = pending != kNoPosition ? pending : position_.load();
    position_.store(candidate > end_ ? end_ : candidate < start_ ? start_ : candidate);

    crossfadeFrames_ = loopCrossfadeFrames_.load();
    crossfadeSamples_ = 0;
    if (crossfadeFrames_ != 0 && looping_.load()) {
        const uint64_t fade = static_cast<uint64_t>(crossfadeFrames_) * numberOfChannels_;
        // The fade mixes in audio from before the start, hence start_ >= fade. The region must be
        // strictly longer than the fade, so that some of it plays unmixed and end_ - fade stays
        // above start_.
        if (start_ >= fade && end_ - start_ > fade)
            crossfadeSamples_ = fade;
    }
}

unsigned AudioPlayerMemorySource::read(float* output, unsigned numberOfFrames) noexcept {
    applyPendingPositions();
    // Material of no frames has no storage to point at; it has played out all the same, so the
    // read goes on to say so rather than leave the player waiting for samples that never come.
    if (numberOfChannels_ == 0 || (data_ == nullptr && end_ != 0))
        return 0;
    const bool looping = looping_.load();
    const uint64_t total = static_cast<uint64_t>(numberOfFrames) * numberOfChannels_;
    const uint64_t fade = crossfadeSamples_;
    uint64_t p = position_.load();
    uint64_t written = 0;
    // Each pass delivers one run, up to the fade, the end or the room left. With a mono region of
    // 0-100, no fade, position 90 and 30 frames asked, the first pass copies 10, the next goes
    // back to 0 and copies 20, and the position ends at 20.
    while (written < total) {
        if (p >= end_) {
            // An empty region has to stop even when looping, since each pass would deliver nothing
            // and the loop would not end.
            if (!looping || start_ >= end_)
                break;
            p = start_;
        }
        const uint64_t room = total - written;
        uint64_t n = 0;
        if (fade != 0 && p >= end_ - fade) {
            n = std::min(end_ - p, room);
            readCrossfadedSamples(output + written, p, n);
        } else {
            n = std::min(end_ - fade - p, room);
            std::memcpy(output + written, data_ + p, static_cast<size_t>(n) * sizeof(float));
        }
        written += n;
        p += n;
    }
    // A position equal to the end is stored as it is; the jump back waits for the next pass or
    // read. Seeks arrive through pendingPosition_, so this store cannot overwrite one made during
    // the read.
    position_.store(p);
    if (!looping && p >= end_)
        finished_.store(true);
    return static_cast<unsigned>(written / numberOfChannels_);
}

// Fades out the end of the region while fading in the audio just before its start. For mono with
// start 1000, end 5000 and a fade of 400, position 4600 is mixed with 600 and 4999 with 999, so
// the jump to 1000 continues the incoming audio without a break.
void AudioPlayerMemorySource::readCrossfadedSamples(float* output, uint64_t position, uint64_t count) const noexcept {
    const uint64_t fadeStart = end_ - crossfadeSamples_;
    const uint64_t region = end_ - start_;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t k = position + i - fadeStart;
        // Dividing by the channel count first gives both samples of a frame the same gain. The
        // frame index stays below crossfadeFrames_, so t stays below 2047: frame 399 of 400 gives
        // 399 * 2047 / 400 = 2041. Counting from the fade's start lets a fade split across reads
        // carry on where it was.
        const uint64_t t = (k / numberOfChannels_) * (kCrossfadeTableSize - 1) / crossfadeFrames_;
        output[i] = data_[position + i] * fadeOut_[t] + data_[position + i - region] * fadeIn_[t];
    }
}

} // namespace zentrova
