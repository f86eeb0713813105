/*
 * The channel check runs before the copy, and assign() then replaces whatever `samples` held with
 * channel 0, one value per frame.
 */
#include <zentrova/media/EncoderInput.h>

#include <zentrova/core/Logger.h>

namespace zentrova {

bool EncoderInput::monoSamples(const AudioBuffer<short>& buffer, std::vector<short>& samples) {
    if (!buffer.isMono()) {
        Logger::error("Error: Can only encode mono audio.");
        return false;
    }
    const short* first = buffer.getReadPointer(0);
    samples.assign(first, first + buffer.getNumberOfFrames());
    return true;
}

} // namespace zentrova
