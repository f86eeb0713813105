#pragma once

#include <zentrova/core/AudioBusFormatList.h>

#include <array>
#include <cassert>

namespace zentrova {

// A format list of N formats held inline (N = 0 to 4), all unset at construction. Used around a
// single processing call, so it never allocates.
template <unsigned N> class AudioBusFormatArray final : public AudioBusFormatList {
public:
    AudioBusFormatArray() noexcept = default;
    AudioBusFormatArray(const AudioBusFormatArray& other) noexcept = default;
    AudioBusFormatArray& operator=(const AudioBusFormatArray& other) noexcept {
        copyEntriesFrom(other);
        return *this;
    }
    AudioBusFormatList& operator=(const AudioBusFormatList& other) noexcept override {
        copyEntriesFrom(other);
        return *this;
    }

    unsigned getNumberOfBuses() const noexcept override { return N; }
    AudioBusFormat& getBusFormat(unsigned index) const noexcept override {
        assert(index < N && "format index beyond the list");
        return formats_[index];
    }

private:
    mutable std::array<AudioBusFormat, N> formats_{};
};

} // namespace zentrova
