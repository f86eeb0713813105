/*
 * Produces audio by handing each render request, with its time stamp and output list, straight to
 * a caller-supplied block.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioSourceNode.h>

namespace zentrova::sim {

std::shared_ptr<AVAudioSourceNode> AVAudioSourceNode::make(RenderBlock block, std::shared_ptr<AVAudioFormat> format) {
    return std::make_shared<AVAudioSourceNode>(std::move(block), std::move(format));
}

AVAudioSourceNode::AVAudioSourceNode(RenderBlock block, std::shared_ptr<AVAudioFormat> format)
    : block_(std::move(block)), format_(std::move(format)) {}

std::shared_ptr<AVAudioFormat> AVAudioSourceNode::defaultOutputFormat(AVAudioNodeBus bus) const {
    // A node made without a format uses the base class's default.
    return format_ != nullptr ? format_ : AVAudioNode::defaultOutputFormat(bus);
}

OSStatus AVAudioSourceNode::renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames,
                                         AudioBufferList* output) noexcept {
    if (!block_)
        return kAudioUnitErr_NoConnection;
    bool isSilence = false;
    const OSStatus status = block_(&isSilence, cycle.timestamp, frames, output);
    // The block may report silence without writing samples, so the buffers are zeroed here. On
    // failure they are left for the caller to silence.
    if (status == noErr && isSilence)
        clear(*output, frames);
    return status;
}

} // namespace zentrova::sim
