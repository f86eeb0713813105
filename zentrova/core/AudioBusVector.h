#pragma once

#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusList.h>

#include <cassert>
#include <vector>

namespace zentrova {

// A bus list whose count is given at construction (allocated then, never after). The graph keeps
// one per node side while it runs; the offline engine one bus per file.
class AudioBusVector final : public AudioBusList {
public:
    // That many unconnected buses and as many unset formats.
    explicit AudioBusVector(unsigned numberOfBuses = 0);
    // One bus, a copy of bus.
    explicit AudioBusVector(const AudioBus& bus);
    // One bus over buffer.
    explicit AudioBusVector(AudioBuffer<float>& buffer);
    AudioBusVector(const AudioBusVector& other) = default;
    // The counts are fixed for a list's lifetime, so a list is copied, never assigned.
    AudioBusVector& operator=(const AudioBusVector&) = delete;

    AudioBusFormatList& getFormat() noexcept override;
    unsigned getNumberOfBuses() const noexcept override { return static_cast<unsigned>(buses_.size()); }
    AudioBus& getBus(unsigned index) const noexcept override {
        assert(index < buses_.size() && "bus index beyond the list");
        return buses_[index];
    }
    AudioBus* getBuses() const noexcept override { return buses_.data(); }

private:
    mutable std::vector<AudioBus> buses_;
    AudioBusFormatVector formats_;
};

} // namespace zentrova
