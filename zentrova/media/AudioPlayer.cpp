/*
 * Swaps, configures and queries the source that the audio thread plays from. A load detaches the
 * active source, waits until no block is using it, frees the owned one, and only then builds,
 * configures and publishes its successor through activeSource_. Start, end and crossfade requests
 * are remembered apart from the source, so they survive a replacement and can be made before
 * anything is loaded. Playback state shared with the audio thread is atomic.
 */
#include <zentrova/media/AudioPlayer.h>

#include <zentrova/core/Logger.h>
#include <zentrova/media/AudioPlayerFileSource.h>
#include <zentrova/media/AudioPlayerMemorySource.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

// The control half of AudioPlayer. Every operation here holds the control mutex, so two control
// threads never replace or query a source at the same time; the audio thread never takes it.

namespace zentrova {

namespace {

// Cannot collide with a real request, because setEndPosition stores no negative value; an end of 0
// therefore still counts as requested.
constexpr double kNoRequestedEnd = -1.0;

// Negative and NaN times count as 0.
double nonNegative(double seconds) {
    // NaN fails this comparison and so becomes 0, whereas std::max(seconds, 0.0) would return the
    // NaN.
    return seconds > 0.0 ? seconds : 0.0;
}

// The resampler, the ring (with its spare slot) and the two stereo scratch areas.
uint64_t storageBytes() {
    constexpr unsigned frames = AudioPlayer::kMaxFrames;
    // Must match the buffer sizes in the constructor: beyond the resampler, 5 * frames + 1 floats.
    return Resampler::storageBytes(2, frames) + (uint64_t(frames) + 1 + 2 * 2 * uint64_t(frames)) * sizeof(float);
}

} // namespace

AudioPlayer::AudioPlayer(Playback playback)
    : playback_(playback), held_(storageBytes(), "An audio player's ring and scratch"),
      resampler_(2, kMaxFrames, pagingFor(playback)),
      ringStorage_(1, kMaxFrames + 1, pagingFor(playback)), ring_(kMaxFrames, ringStorage_.getBuffer()),
      scratch_(2, kMaxFrames, pagingFor(playback)), resampledScratch_(2, kMaxFrames, pagingFor(playback)) {}

AudioPlayer::~AudioPlayer() {
    activeSource_.store(nullptr);
}

// Has to return before ownedSource_ is reset, or a block in progress could read a destroyed
// source. The caller holds the control mutex, and the wait blocks only that control thread.
void AudioPlayer::releaseActiveSource() {
    AudioPlayerSource* previous = activeSource_.exchange(nullptr);
    if (previous == nullptr)
        return;
    // The audio thread publishes the source before it checks that it is still active, so once the
    // pointer is cleared, a block can only still be using the previous source if it says so here.
    while (sourceInUse_.load() == previous)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The pointer is stored last, so the audio thread cannot pick up a source before its looping and
// requested settings are in place.
void AudioPlayer::installSource(std::unique_ptr<AudioPlayerSource> source) {
    source->setLoopingEnabled(looping_);
    applyRequestedSettings(*source);
    ownedSource_ = std::move(source);
    activeSource_.store(ownedSource_.get());
}

// The end goes first because the start is limited by it: with a 10 s source, a requested end of 4
// and a start of 6, the source is given an end of 4 and then a start of 4.
void AudioPlayer::applyRequestedSettings(AudioPlayerSource& source) {
    const double end = requestedEnd_.load();
    if (end != kNoRequestedEnd)
        source.setEndPosition(end < 0.0 ? 0.0 : std::min(source.getDuration(), end));
    const double start = requestedStart_.load();
    if (start > 0.0)
        source.setStartPosition(std::min(source.getEndPosition(), start));
    const double crossfade = requestedCrossfade_.load();
    if (crossfade > 0.0)
        source.setLoopCrossfade(crossfade);
}

bool AudioPlayer::load(const std::string& path, Codec codec) {
    std::lock_guard lock(controlMutex_);
    stopLocked();
    releaseActiveSource();
    // Freed before the new file is decoded, so the two are not held together; a failed load
    // therefore leaves the player without a source.
    ownedSource_.reset();
    try {
        installSource(std::make_unique<AudioPlayerMemorySource>(path, codec));
    } catch (const std::exception&) {
        Logger::error("[AudioPlayer] Failed to initialize memory audio source.");
        return false;
    }
    return true;
}

bool AudioPlayer::load(const std::vector<uint8_t>& bytes, Codec codec) {
    std::lock_guard lock(controlMutex_);
    stopLocked();
    releaseActiveSource();
    ownedSource_.reset();
    try {
        installSource(std::make_unique<AudioPlayerMemorySource>(bytes, codec));
    } catch (const std::exception&) {
        Logger::error("[AudioPlayer] Failed to initialize memory audio source.");
        return false;
    }
    return true;
}

bool AudioPlayer::load(AudioBuffer<float> buffer, bool copy) {
    std::lock_guard lock(controlMutex_);
    // No stop: a playing player goes on with the new samples.
    releaseActiveSource();
    ownedSource_.reset();
    try {
        installSource(std::make_unique<AudioPlayerMemorySource>(buffer, copy));
    } catch (const std::exception&) {
        Logger::error("[AudioPlayer] Failed to initialize memory audio source.");
        return false;
    }
    return true;
}

bool AudioPlayer::stream(const std::string& path, Codec codec) {
    std::lock_guard lock(controlMutex_);
    stopLocked();
    releaseActiveSource();
    ownedSource_.reset();
    // Tested after the earlier source is gone, so asking to stream another codec also empties the
    // player, without a log message.
    if (codec != Codec::WAV)
        return false;
    try {
        installSource(std::make_unique<AudioPlayerFileSource>(path, Codec::WAV, playback_));
    } catch (const std::exception&) {
        Logger::error("[AudioPlayer] Failed to initialize streaming audio source.");
        return false;
    }
    return true;
}

void AudioPlayer::setSource(AudioPlayerSource* source) {
    std::lock_guard lock(controlMutex_);
    stopLocked();
    releaseActiveSource();
    ownedSource_.reset();
    // The source stays the caller's property and must outlive its use here. It is published as it
    // is, without the looping flag or the remembered requests.
    activeSource_.store(source);
}

// Without a source the call is ignored, so a later load does not start playing by itself.
void AudioPlayer::play() {
    if (activeSource_.load() != nullptr)
        playing_.store(true);
}

// Unlike stop, leaves the source position and the buffered frames alone, so play continues from
// where it was.
void AudioPlayer::pause() {
    playing_.store(false);
}

void AudioPlayer::stop() {
    std::lock_guard lock(controlMutex_);
    stopLocked();
}

// The caller must already hold the control mutex; this lets the loads and setSource stop playback
// under the lock they have taken.
void AudioPlayer::stopLocked() {
    playing_.store(false);
    if (AudioPlayerSource* source = activeSource_.load())
        source->setPosition(0.0);
    // The ring and the resampler belong to the audio thread: it empties them before its next block.
    resetRequested_.store(true);
}

bool AudioPlayer::isPlaying() const {
    return playing_.load();
}

bool AudioPlayer::isLoopingEnabled() {
    std::lock_guard lock(controlMutex_);
    return looping_;
}

void AudioPlayer::setLoopingEnabled(bool enabled) {
    std::lock_guard lock(controlMutex_);
    // Remembered even without a source, since installSource passes it on to the next one.
    looping_ = enabled;
    if (AudioPlayerSource* source = activeSource_.load())
        source->setLoopingEnabled(enabled);
}

double AudioPlayer::getDuration() {
    std::lock_guard lock(controlMutex_);
    AudioPlayerSource* source = activeSource_.load();
    return source != nullptr ? source->getDuration() : 0.0;
}

double AudioPlayer::getPosition() {
    std::lock_guard lock(controlMutex_);
    AudioPlayerSource* source = activeSource_.load();
    return source != nullptr ? source->getPosition() : 0.0;
}

void AudioPlayer::setPosition(double seconds) {
    std::lock_guard lock(controlMutex_);
    // With an 8 s source, 12 becomes 8 and -3 becomes 0.
    if (AudioPlayerSource* source = activeSource_.load())
        source->setPosition(std::min(nonNegative(seconds), source->getDuration()));
}

double AudioPlayer::getStartPosition() {
    std::lock_guard lock(controlMutex_);
    AudioPlayerSource* source = activeSource_.load();
    return source != nullptr ? source->getStartPosition() : requestedStart_.load();
}

void AudioPlayer::setStartPosition(double seconds) {
    std::lock_guard lock(controlMutex_);
    // The request is kept without the source's limit: 30 s asked of a source ending at 10 s sets
    // 10 there, yet a later one ending at 60 s is given 30.
    requestedStart_.store(nonNegative(seconds));
    if (AudioPlayerSource* source = activeSource_.load())
        source->setStartPosition(std::min(nonNegative(seconds), source->getEndPosition()));
}

double AudioPlayer::getEndPosition() {
    std::lock_guard lock(controlMutex_);
    if (AudioPlayerSource* source = activeSource_.load())
        return source->getEndPosition();
    const double end = requestedEnd_.load();
    // The sentinel stays internal; callers see 0 when no end was requested.
    return end == kNoRequestedEnd ? 0.0 : end;
}

void AudioPlayer::setEndPosition(double seconds) {
    std::lock_guard lock(controlMutex_);
    requestedEnd_.store(nonNegative(seconds));
    if (AudioPlayerSource* source = activeSource_.load()) {
        const double start = source->getStartPosition();
        // Holds the end between the start and the duration: with a start of 2 and a duration of
        // 10, 1 becomes 2 and 12 becomes 10.
        source->setEndPosition(seconds < start ? start : std::min(source->getDuration(), seconds));
    }
}

void AudioPlayer::setLoopCrossfade(double milliseconds) {
    std::lock_guard lock(controlMutex_);
    requestedCrossfade_.store(milliseconds > 0.0 ? milliseconds : 0.0);
    if (AudioPlayerSource* source = activeSource_.load())
        source->setLoopCrossfade(milliseconds);
}

double AudioPlayer::getLoopCrossfade() {
    std::lock_guard lock(controlMutex_);
    AudioPlayerSource* source = activeSource_.load();
    return source != nullptr ? source->getLoopCrossfade() : requestedCrossfade_.load();
}

unsigned AudioPlayer::getSourceSampleRate() {
    std::lock_guard lock(controlMutex_);
    AudioPlayerSource* source = activeSource_.load();
    return source != nullptr ? source->getSampleRate() : 0;
}

unsigned AudioPlayer::getSourceNumberOfChannels() {
    std::lock_guard lock(controlMutex_);
    AudioPlayerSource* source = activeSource_.load();
    return source != nullptr ? source->getNumberOfChannels() : 0;
}

// Takes no lock and reads the two counts one after the other, so during playback the sum is an
// estimate.
unsigned AudioPlayer::getNumberOfBufferedFrames() const {
    return ring_.getAvailableItemsToConsume() + resampler_.getNumberOfBufferedFrames();
}

} // namespace zentrova
