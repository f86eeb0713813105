#include <zentrova/platform/sim/avfaudio/AVAudioMixerNode.h>

#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>

namespace zentrova::sim {

uint32_t AVAudioMixerNode::numberOfInputs() const {
    return nextAvailableInputBus() + 1;
}

AVAudioNodeBus AVAudioMixerNode::nextAvailableInputBus() const {
    auto owner = engine();
    return owner ? owner->nextFreeInputBus(this) : 0;
}

OSStatus AVAudioMixerNode::renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames,
                                        AudioBufferList* output) noexcept {
    clear(*output, frames);
    for (size_t bus = 0; bus < inputCount(); ++bus) {
        OSStatus status = noErr;
        // An input that fails this cycle is left out of the sum; the others still play.
        if (const AudioBufferList* input = pullInput(bus, cycle, frames, &status))
            mixChannels(*input, *output, frames, true);
    }
    return noErr;
}

} // namespace zentrova::sim
