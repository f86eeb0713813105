#include <zentrova/media/AudioPlayerDecodedFileSource.h>

#include <zentrova/media/Mp3FileDecoder.h>
#include <zentrova/media/OggFileDecoder.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace zentrova {

namespace {

std::unique_ptr<AudioFileDecoder> openDecoder(const std::string& path, Codec codec) {
    if (codec == Codec::MP3)
        return std::make_unique<Mp3FileDecoder>(path);
    if (codec == Codec::OGG)
        return std::make_unique<OggFileDecoder>(path);
    throw std::runtime_error("Only MP3 and Ogg files are decoded as they play");
}

} // namespace

AudioPlayerDecodedFileSource::AudioPlayerDecodedFileSource(const std::string& path, Codec codec)
    : decoder_(openDecoder(path, codec)) {
    // A stream without a frame has played out before it starts; its length is then known.
    if (decoder_->atEnd()) {
        lengthKnown_ = true;
        finished_.store(true);
    }
}

bool AudioPlayerDecodedFileSource::hasFailed() {
    std::lock_guard lock(mutex_);
    return decoder_->hasFailed();
}

uint64_t AudioPlayerDecodedFileSource::knownFrames() const {
    // Before the end has been seen the stream holds at least one frame, which the decoder has.
    return lengthKnown_ ? decodedEnd_
                        : std::max({decodedEnd_, decoder_->getDeclaredNumberOfFrames(), uint64_t{1}});
}

uint64_t AudioPlayerDecodedFileSource::effectiveEnd() const {
    return std::max(endFrame_, startFrame_);
}

unsigned AudioPlayerDecodedFileSource::getNumberOfFrames() {
    std::lock_guard lock(mutex_);
    return unsigned(std::min<uint64_t>(knownFrames(), ~uint32_t{0}));
}

double AudioPlayerDecodedFileSource::getDuration() {
    std::lock_guard lock(mutex_);
    return double(knownFrames()) / decoder_->getSampleRate();
}

double AudioPlayerDecodedFileSource::getPosition() {
    std::lock_guard lock(mutex_);
    return double(position_) / decoder_->getSampleRate();
}

void AudioPlayerDecodedFileSource::moveTo(uint64_t frame) {
    if (frame < position_) {
        decoder_->rewind();
        position_ = 0;
    }
    position_ += decoder_->skip(frame - position_);
    decodedEnd_ = std::max(decodedEnd_, position_);
}

void AudioPlayerDecodedFileSource::setPosition(double seconds) {
    std::lock_guard lock(mutex_);
    const uint64_t target = secondsToFrames(decoder_->getSampleRate(), seconds);
    const uint64_t end = effectiveEnd();
    if (target > end && end != kNoEnd) {
        moveTo(end);
        return;
    }
    finished_.store(false);
    moveTo(std::max(target, startFrame_));
}

double AudioPlayerDecodedFileSource::getStartPosition() {
    std::lock_guard lock(mutex_);
    return double(startFrame_) / decoder_->getSampleRate();
}

void AudioPlayerDecodedFileSource::setStartPosition(double seconds) {
    std::lock_guard lock(mutex_);
    startFrame_ = std::min(secondsToFrames(decoder_->getSampleRate(), seconds), endFrame_);
    if (position_ < startFrame_)
        moveTo(startFrame_);
}

double AudioPlayerDecodedFileSource::getEndPosition() {
    std::lock_guard lock(mutex_);
    const uint64_t end = endFrame_ == kNoEnd ? knownFrames() : endFrame_;
    return double(end) / decoder_->getSampleRate();
}

void AudioPlayerDecodedFileSource::setEndPosition(double seconds) {
    std::lock_guard lock(mutex_);
    const uint64_t frame = secondsToFrames(decoder_->getSampleRate(), seconds);
    // At or past a known length the end stays the end of the stream; an end past an unknown one
    // comes where the stream does.
    endFrame_ = lengthKnown_ && frame >= decodedEnd_ ? kNoEnd : std::max(frame, startFrame_);
}

unsigned AudioPlayerDecodedFileSource::read(float* output, unsigned numberOfFrames) noexcept {
    try {
        std::lock_guard lock(mutex_);
        const unsigned channels = decoder_->getNumberOfChannels();
        unsigned written = 0;
        // Each pass either delivers frames or wraps once; a region that gives nothing ends it.
        bool wrappedEmpty = false;
        while (written < numberOfFrames) {
            const uint64_t end = effectiveEnd();
            const uint64_t room = std::min<uint64_t>(numberOfFrames - written, end - position_);
            const unsigned got = room == 0 ? 0 : decoder_->read(output + size_t(written) * channels, unsigned(room));
            position_ += got;
            written += got;
            decodedEnd_ = std::max(decodedEnd_, position_);
            if (got == room && got != 0) {
                wrappedEmpty = false;
                continue;
            }
            if (got < room) // the stream ended before the region did
                lengthKnown_ = true;
            if (!looping_.load() || wrappedEmpty)
                break;
            wrappedEmpty = true;
            moveTo(startFrame_);
        }
        // Played out once the region's end is reached, as the memory source: the end of the
        // stream is known by decoding its next frame ahead.
        if (!looping_.load()) {
            if (position_ >= effectiveEnd()) {
                finished_.store(true);
            } else if (decoder_->atEnd()) {
                lengthKnown_ = true;
                finished_.store(true);
            }
        }
        return written;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace zentrova
