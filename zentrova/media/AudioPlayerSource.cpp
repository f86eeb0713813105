/*
 * Shared base code for audio sources: neutral loop-crossfade defaults, the playable-format check
 * and a time-to-frame conversion for derived classes.
 */
#include <zentrova/media/AudioPlayerSource.h>

#include <cmath>

namespace zentrova {

AudioPlayerSource::~AudioPlayerSource() = default;

void AudioPlayerSource::setLoopCrossfade(double) {}

double AudioPlayerSource::getLoopCrossfade() {
    return 0.0;
}

bool AudioPlayerSource::isPlayableFormat(unsigned sampleRate, unsigned numberOfChannels) noexcept {
    return sampleRate >= 1 && sampleRate <= kMaxSampleRate && (numberOfChannels == 1 || numberOfChannels == 2);
}

uint64_t AudioPlayerSource::secondsToFrames(double sampleRate, double seconds) noexcept {
    constexpr double kLimit = 4.0e18; // above every material length, times 2 channels still fits 64 bits
    const double frames = sampleRate * seconds;
    // Written as a negation so that NaN, which fails every ordered comparison, also gives 0.
    if (!(frames > 0.0))
        return 0;
    // Held here first because llround's result must fit a long long.
    if (frames >= kLimit)
        return static_cast<uint64_t>(kLimit);
    return static_cast<uint64_t>(std::llround(frames));
}

} // namespace zentrova
