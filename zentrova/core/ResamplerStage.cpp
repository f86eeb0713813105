/*
 * Places a lone frame right behind the last frame the converter used, so the converter finds its
 * correct neighbour in front.
 */
#include <zentrova/core/ResamplerStage.h>

#include <algorithm>
#include <cstddef>

namespace zentrova::resampler {

ResamplerStage::ResamplerStage(unsigned numberOfChannels)
    : channels_(numberOfChannels), slots_(2 * static_cast<std::size_t>(numberOfChannels), 0.0f) {}

const float* ResamplerStage::prepare(const float* input, long frames) noexcept {
    if (frames <= 0 || input == nullptr || channels_ == 0)
        return input;
    // A fresh converter starts from the first frame it is given.
    if (fresh_)
        std::copy_n(input, channels_, slots_.begin());
    if (frames > 1)
        return input;
    std::copy_n(input, channels_, slots_.begin() + channels_);
    // Stereo slots hold previous left and right, then current left and right; the pointer skips
    // the first two.
    return slots_.data() + channels_;
}

void ResamplerStage::converted(const float* block, long frames, long used) noexcept {
    if (frames <= 0 || block == nullptr || channels_ == 0)
        return;
    fresh_ = false;
    // With nothing used, the remembered frame stays.
    if (used > 0)
        std::copy_n(block + static_cast<std::size_t>(used - 1) * channels_, channels_, slots_.begin());
}

} // namespace zentrova::resampler
