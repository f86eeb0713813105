#pragma once

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zentrova::sim {

// Owned memory for an AudioBufferList of a fixed number of buffers (the platform's list is a
// count followed by that many buffers, so it cannot be declared for more than one). Each buffer
// starts empty: no channels, no bytes, no memory. Allocated once; never on a render thread.
class AudioBufferListStorage {
public:
    explicit AudioBufferListStorage(uint32_t numberOfBuffers);

    AudioBufferListStorage(const AudioBufferListStorage&) = delete;
    AudioBufferListStorage& operator=(const AudioBufferListStorage&) = delete;

    AudioBufferList* get() noexcept { return list_; }
    const AudioBufferList* get() const noexcept { return list_; }
    uint32_t capacity() const noexcept { return capacity_; }

private:
    std::unique_ptr<std::byte[]> bytes_;
    AudioBufferList* list_ = nullptr;
    uint32_t capacity_ = 0;
};

} // namespace zentrova::sim
