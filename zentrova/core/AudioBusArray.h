#pragma once

#include <zentrova/core/AudioBusFormatArray.h>
#include <zentrova/core/AudioBusList.h>

#include <array>
#include <cassert>

namespace zentrova {

// A bus list of N buses held inline (N = 0 to 4): wraps a caller's buffer for one processing call
// without allocating. AudioBusArray<0> is the empty list.
template <unsigned N> class AudioBusArray final : public AudioBusList {
public:
    // N unconnected buses.
    AudioBusArray() noexcept = default;
    // Bus 0 is a copy of bus, the others unconnected.
    explicit AudioBusArray(const AudioBus& bus) noexcept requires(N >= 1) { buses_[0] = bus; }
    // Bus 0 over buffer with no fixed format, the others unconnected.
    explicit AudioBusArray(AudioBuffer<float>& buffer) noexcept requires(N >= 1) {
        buses_[0].setBuffer(&buffer);
    }

    AudioBusFormatList& getFormat() noexcept override { return refreshFormats(buses_.data(), formats_); }
    unsigned getNumberOfBuses() const noexcept override { return N; }
    AudioBus& getBus(unsigned index) const noexcept override {
        assert(index < N && "bus index beyond the list");
        return buses_[index];
    }
    AudioBus* getBuses() const noexcept override { return buses_.data(); }

private:
    mutable std::array<AudioBus, N> buses_{};
    AudioBusFormatArray<N> formats_;
};

} // namespace zentrova
