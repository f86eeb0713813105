#pragma once

#include <zentrova/core/AudioBusFormatList.h>

#include <cassert>
#include <vector>

namespace zentrova {

// A format list whose count is given at construction (allocated then, never after). Assignment
// copies entries but keeps this list's count.
class AudioBusFormatVector final : public AudioBusFormatList {
public:
    // That many unset formats.
    explicit AudioBusFormatVector(unsigned numberOfBuses = 0);
    // A copy of the given formats, in order.
    explicit AudioBusFormatVector(const std::vector<AudioBusFormat>& formats);
    AudioBusFormatVector(const AudioBusFormatVector& other) = default;

    AudioBusFormatVector& operator=(const AudioBusFormatVector& other) noexcept {
        copyEntriesFrom(other);
        return *this;
    }
    AudioBusFormatList& operator=(const AudioBusFormatList& other) noexcept override {
        copyEntriesFrom(other);
        return *this;
    }

    unsigned getNumberOfBuses() const noexcept override { return static_cast<unsigned>(formats_.size()); }
    AudioBusFormat& getBusFormat(unsigned index) const noexcept override {
        assert(index < formats_.size() && "format index beyond the list");
        return formats_[index];
    }

private:
    mutable std::vector<AudioBusFormat> formats_;
};

} // namespace zentrova
