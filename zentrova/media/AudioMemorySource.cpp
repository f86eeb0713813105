#include <zentrova/media/AudioMemorySource.h>

#include <zentrova/core/FileReader.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/TimelinePosition.h>
#include <zentrova/media/AppleDecoder.h>
#include <zentrova/media/AudioPlayerSource.h>

#include <cmath>
#include <stdexcept>

namespace zentrova {

namespace {

// Room for two channels of one block is all the whole-file conversion needs: it runs in chunks.
constexpr unsigned kResamplerChannels = 2;
constexpr unsigned kResamplerFrames = 48000;
constexpr const char* kHeldAudio = "Audio of a synchronized player";

} // namespace

AudioMemorySource::AudioMemorySource() : resampler_(kResamplerChannels, kResamplerFrames) {}

AudioMemorySource::AudioMemorySource(const std::string& path, Codec codec) : AudioMemorySource() {
    if (!decode(path, codec))
        throw std::runtime_error("Could not load audio");
}

AudioMemorySource::~AudioMemorySource() = default;

std::unique_ptr<AudioMemorySource> AudioMemorySource::copyOriginal() const {
    auto copy = std::make_unique<AudioMemorySource>();
    if (!copy->heldOriginal_.resize(uint64_t(original_.size()) * sizeof(float), kHeldAudio))
        throw std::runtime_error(ResourceLimits::takeRefusal());
    copy->original_ = original_;
    copy->adoptDecoded(true, originalSampleRate_, numberOfChannels_);
    copy->setRepeat(getRepeat());
    copy->setStartOffsetSec(getStartOffsetSec());
    copy->setEndOffsetSec(getEndOffsetSec());
    return copy;
}

bool AudioMemorySource::decode(const std::string& path, Codec codec) {
    Logger::debug("[AudioMemorySource] decode: " + path);
    if (codec == Codec::APPLE) {
        unsigned rate = 0, channels = 0;
        adoptDecoded(false, 0, 0);
        // The decoder counts what it will decode before it allocates it.
        const ResourceLimits::DecodingInto counted(heldOriginal_, kHeldAudio);
        const bool decoded = AppleDecoder::decode(path, original_, rate, channels);
        return adoptDecoded(decoded, rate, channels);
    }
    if (!FileReader::isReadable(path)) {
        Logger::error("[AudioMemorySource] Cannot read file at path: " + path);
        throw std::runtime_error("Path not readable");
    }
    return decode(FileReader::read(path), codec);
}

bool AudioMemorySource::decode(const std::vector<uint8_t>& bytes, Codec codec) {
    unsigned rate = 0, channels = 0;
    adoptDecoded(false, 0, 0);
    const ResourceLimits::DecodingInto counted(heldOriginal_, kHeldAudio);
    const bool decoded = decodeFromMemory(bytes, codec, original_, rate, channels);
    return adoptDecoded(decoded, rate, channels);
}

bool AudioMemorySource::adoptDecoded(bool decoded, unsigned sampleRate, unsigned numberOfChannels) {
    // Whatever happens, an earlier conversion is not kept.
    std::vector<float>().swap(converted_);
    heldConverted_.resize(0, kHeldAudio);
    const auto discard = [this] {
        std::vector<float>().swap(original_);
        heldOriginal_.resize(0, kHeldAudio);
        samples_ = nullptr;
        return false;
    };
    if (!decoded)
        return discard();
    // The decoders report some undecodable input (an MP3 without a frame) as a success with no
    // rate or channels; such audio cannot be played, so the load fails rather than play silence.
    if (!AudioPlayerSource::isPlayableFormat(sampleRate, numberOfChannels)) {
        Logger::error("[AudioMemorySource] Cannot play audio of " + std::to_string(numberOfChannels) +
                      " channels at " + std::to_string(sampleRate) + " Hz.");
        return discard();
    }
    // A trailing partial frame (a truncated file) is not played.
    original_.resize(original_.size() / numberOfChannels * numberOfChannels);
    // Storage a decoder grew beyond the samples is given back; what is left is counted.
    if (original_.capacity() - original_.size() > original_.size() / 8)
        original_.shrink_to_fit();
    if (!heldOriginal_.resize(uint64_t(original_.capacity()) * sizeof(float), kHeldAudio))
        return discard();
    samples_ = original_.data();
    originalSampleRate_ = sampleRate;
    numberOfChannels_ = numberOfChannels;
    sampleRate_.store(sampleRate);
    numberOfFrames_.store(original_.size() / numberOfChannels);
    return true;
}

bool AudioMemorySource::setSampleRate(unsigned rate) {
    if (rate == 0 || rate == sampleRate_.load() || numberOfChannels_ == 0)
        return true;
    // The previous conversion goes first (this thread is the reader), so it is never held beside
    // the next one.
    samples_ = original_.data();
    numberOfFrames_.store(original_.size() / numberOfChannels_);
    std::vector<float>().swap(converted_);
    heldConverted_.resize(0, kHeldAudio);
    if (rate == originalSampleRate_) {
        sampleRate_.store(rate);
        return true;
    }
    // Every conversion starts clean, so nothing of an earlier one leads into the file's first frames.
    resampler_.reset();
    const double ratio = static_cast<double>(rate) / originalSampleRate_;
    const size_t expected = static_cast<size_t>(std::ceil(original_.size() * ratio)) + 4 * numberOfChannels_;
    bool converted = heldConverted_.resize(uint64_t(expected) * sizeof(float), kHeldAudio);
    if (converted) {
        converted_.reserve(expected);
        resampler_.process(original_, converted_, originalSampleRate_, rate, numberOfChannels_);
        converted = heldConverted_.resize(uint64_t(converted_.capacity()) * sizeof(float), kHeldAudio);
    }
    if (!converted) {
        // Refused: no frames, as for a rate the converter cannot reach.
        std::vector<float>().swap(converted_);
        heldConverted_.resize(0, kHeldAudio);
    }
    samples_ = converted_.data();
    numberOfFrames_.store(converted_.size() / numberOfChannels_);
    sampleRate_.store(rate);
    return converted;
}

uint64_t AudioMemorySource::framesFromSeconds(double seconds, uint64_t frames) const noexcept {
    const int64_t wanted = TimelinePosition::truncate(static_cast<double>(sampleRate_.load()) * seconds);
    if (wanted <= 0)
        return 0;
    return static_cast<uint64_t>(wanted) < frames ? static_cast<uint64_t>(wanted) : frames;
}

uint64_t AudioMemorySource::playableFrames(uint64_t frames, uint64_t& startFrame) const noexcept {
    startFrame = framesFromSeconds(startOffsetSec_.load(), frames);
    const uint64_t cut = startFrame + framesFromSeconds(endOffsetSec_.load(), frames);
    return cut < frames ? frames - cut : 0;
}

uint64_t AudioMemorySource::getNumberOfFrames() const noexcept {
    uint64_t startFrame = 0;
    return playableFrames(numberOfFrames_.load(), startFrame);
}

AudioMemorySource::Region AudioMemorySource::getRegion() const noexcept {
    Region region;
    region.samples = samples_;
    region.numberOfFrames = numberOfFrames_.load();
    region.numberOfChannels = numberOfChannels_;
    region.repeat = repeat_.load();
    region.playableFrames = playableFrames(region.numberOfFrames, region.startFrame);
    return region;
}

} // namespace zentrova
