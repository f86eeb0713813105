#pragma once

#include <zentrova/platform/linux/PcmBuffer.h>

namespace zentrova {

// Supplies the PCM queue with its next buffer, on the audio thread.
class PCMBufferStreamAudioBusDelegate {
public:
    virtual ~PCMBufferStreamAudioBusDelegate() = default;
    // The next converted buffer, valid until the next call; null when there is none now.
    virtual const PcmBuffer* readAudioBufferForPCMBufferStreamAudioBus() noexcept = 0;
};

} // namespace zentrova
