#pragma once

#include <cstdint>

namespace zentrova {

class ZVIOSAudioIO;

// Told when the I/O unit's output sample rate changed, on the thread the platform reports it on
// (here: the thread that initialised the unit or moved the hardware's rate).
class ZVIOSAudioIODelegate {
public:
    virtual ~ZVIOSAudioIODelegate() = default;
    virtual void outputSampleRateChanged(ZVIOSAudioIO& audioIO, int32_t sampleRate) = 0;
};

} // namespace zentrova
