#pragma once

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

class AudioProcessorDelegate;

// Hands the buffer lists of an audio unit's render cycle to an AudioProcessorDelegate: copies the
// input buffers onto the output buffers, then lets the delegate process the output buffers in place.
// A custom audio unit running in the platform audio engine uses it to reach the bridge.
//
// process() runs on the audio thread: no lock, no allocation. The delegate is not owned (a single
// atomic word): it must outlive every process() call that may see it.
class ZVAudioProcessor {
public:
    static constexpr uint32_t kMaxChannels = 64;

    AudioProcessorDelegate* delegate() const { return delegate_.load(std::memory_order_acquire); }
    void setDelegate(AudioProcessorDelegate* delegate) { delegate_.store(delegate, std::memory_order_release); }

    // Audio thread. Copies min(input, output, 64) buffers, each within both byte sizes (a buffer
    // that is its own output is not copied), and calls the delegate with those output buffers, as
    // many frames as the smallest of them holds (at most frameCount), the rate and the host time.
    // Nothing is called without a delegate or without buffers.
    void process(uint32_t frameCount, const sim::AudioBufferList* input, sim::AudioBufferList* output,
                 const sim::AudioTimeStamp* timeStamp, int32_t sampleRate) noexcept;

private:
    std::atomic<AudioProcessorDelegate*> delegate_{nullptr};
};

} // namespace zentrova
