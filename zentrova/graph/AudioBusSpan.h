#pragma once

#include <zentrova/core/AudioBusList.h>
#include <zentrova/graph/AudioBusFormatSpan.h>

#include <cassert>

namespace zentrova {

// A bus list over buses kept elsewhere, with the formats getFormat() writes kept beside them: a
// running graph keeps every node's buses in one array, so that preparing buffers walks them in
// order. Both storages must outlive the list and hold the same count.
//
// Any thread that owns the storage; never allocates.
class AudioBusSpan final : public AudioBusList {
public:
    AudioBusSpan() noexcept = default;
    AudioBusSpan(AudioBus* buses, AudioBusFormat* formats, unsigned numberOfBuses) noexcept
        : buses_(buses), formats_(formats, numberOfBuses) {}
    AudioBusSpan(const AudioBusSpan& other) noexcept = default;
    // The count is fixed for a list's lifetime, so a list is copied, never assigned.
    AudioBusSpan& operator=(const AudioBusSpan&) = delete;

    AudioBusFormatList& getFormat() noexcept override;
    unsigned getNumberOfBuses() const noexcept override { return formats_.getNumberOfBuses(); }
    AudioBus& getBus(unsigned index) const noexcept override {
        assert(index < formats_.getNumberOfBuses() && "bus index beyond the list");
        return buses_[index];
    }
    AudioBus* getBuses() const noexcept override { return buses_; }

private:
    AudioBus* buses_ = nullptr;
    AudioBusFormatSpan formats_;
};

} // namespace zentrova
