#pragma once

#include <cstdint>
#include <string>

namespace zentrova {

// What flows on a bus: sample rate, channel count and frames per block, each 0 until set.
// A format counts as set only when all three are non-zero. A plain value, copied whole.
class AudioBusFormat {
public:
    AudioBusFormat() noexcept = default;
    AudioBusFormat(unsigned sampleRate, unsigned numberOfChannels, unsigned numberOfFrames) noexcept
        : sampleRate(sampleRate), numberOfChannels(numberOfChannels), numberOfFrames(numberOfFrames) {}

    bool isSet() const noexcept { return sampleRate != 0 && numberOfChannels != 0 && numberOfFrames != 0; }
    void reset() noexcept { *this = AudioBusFormat(); }

    bool operator==(const AudioBusFormat& other) const noexcept {
        return sampleRate == other.sampleRate && numberOfChannels == other.numberOfChannels &&
               numberOfFrames == other.numberOfFrames;
    }
    bool operator!=(const AudioBusFormat& other) const noexcept { return !(*this == other); }

    // Makes two formats agree: a set format is copied over an unset (or partly set) one. Answers
    // false, changing nothing, only when both are set and differ.
    static bool matchBusFormats(AudioBusFormat& a, AudioBusFormat& b) noexcept;

    // "(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 512)". Allocates: for logging.
    std::string toString() const;

    uint32_t sampleRate = 0;
    uint32_t numberOfChannels = 0;
    uint32_t numberOfFrames = 0;
};

} // namespace zentrova
