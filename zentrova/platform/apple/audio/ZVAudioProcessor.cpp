/*
 * Turns the two buffer lists of a render cycle into one in-place callback: input samples land in
 * the output buffers, and the delegate gets pointers to those, so it finds its input where it
 * writes its result.
 */
#include <zentrova/platform/apple/audio/ZVAudioProcessor.h>

#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>

#include <algorithm>
#include <cstring>

namespace zentrova {

void ZVAudioProcessor::process(uint32_t frameCount, const sim::AudioBufferList* input, sim::AudioBufferList* output,
                               const sim::AudioTimeStamp* timeStamp, int32_t sampleRate) noexcept {
    if (input == nullptr || output == nullptr)
        return;
    const uint32_t channels = std::min({input->mNumberBuffers, output->mNumberBuffers, kMaxChannels});
    uint32_t frames = frameCount;
    for (uint32_t c = 0; c < channels; ++c) {
        const sim::AudioBuffer& from = input->mBuffers[c];
        sim::AudioBuffer& to = output->mBuffers[c];
        // A missing output buffer sets the count to 0 for all channels; the delegate is still
        // called, with zero frames.
        if (to.mData == nullptr) {
            frames = 0;
            continue;
        }
        // The count can only shrink: at frameCount 512, outputs of 2048 and 1024 bytes give 512,
        // then 256.
        frames = std::min<uint32_t>(frames, to.mDataByteSize / sizeof(float));
        if (from.mData == nullptr || from.mData == to.mData)
            continue;
        const uint32_t n = std::min<uint32_t>({frameCount, from.mDataByteSize / 4, to.mDataByteSize / 4});
        // memmove, because the two ranges may overlap without starting at the same address.
        std::memmove(to.mData, from.mData, n * sizeof(float));
    }
    AudioProcessorDelegate* delegate = delegate_.load(std::memory_order_acquire);
    if (delegate == nullptr || channels == 0)
        return;
    float* pointers[kMaxChannels];
    for (uint32_t c = 0; c < channels; ++c)
        pointers[c] = static_cast<float*>(output->mBuffers[c].mData);
    delegate->audioProcessingCallback(pointers, channels, channels, frames, static_cast<uint32_t>(std::max(sampleRate, 0)),
                                      timeStamp != nullptr ? timeStamp->mHostTime : 0);
}

} // namespace zentrova
