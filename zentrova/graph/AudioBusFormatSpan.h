#pragma once

#include <zentrova/core/AudioBusFormatList.h>

#include <cassert>

namespace zentrova {

// A format list over formats kept elsewhere: a running graph keeps every node's formats side by
// side in one array, so that a negotiation resets them in one sweep and visits them in order
// instead of chasing one allocation per list. The storage must outlive the list. Copying a span
// makes a second view of the same formats; assigning copies entries, as for every format list.
//
// Any thread that owns the storage; never allocates.
class AudioBusFormatSpan final : public AudioBusFormatList {
public:
    AudioBusFormatSpan() noexcept = default;
    AudioBusFormatSpan(AudioBusFormat* formats, unsigned numberOfBuses) noexcept
        : formats_(formats), numberOfBuses_(numberOfBuses) {}
    AudioBusFormatSpan(const AudioBusFormatSpan& other) noexcept = default;
    AudioBusFormatSpan& operator=(const AudioBusFormatSpan& other) noexcept {
        copyEntriesFrom(other);
        return *this;
    }
    AudioBusFormatList& operator=(const AudioBusFormatList& other) noexcept override {
        copyEntriesFrom(other);
        return *this;
    }

    unsigned getNumberOfBuses() const noexcept override { return numberOfBuses_; }
    AudioBusFormat& getBusFormat(unsigned index) const noexcept override {
        assert(index < numberOfBuses_ && "format index beyond the list");
        return formats_[index];
    }

private:
    AudioBusFormat* formats_ = nullptr;
    unsigned numberOfBuses_ = 0;
};

} // namespace zentrova
