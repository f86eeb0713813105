#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/ZVAny.h>

#include <atomic>

namespace zentrova {

class AudioBusFormatList;

// Helpers for the caller's buses at the edges of a graph.
//
// Copies between a caller's buffer and a graph buffer without trusting that their shapes agree.
// Inside the graph every buffer is planar; callers may hand interleaved multi-channel blocks, so the
// copy reorders samples (deinterleave on the way in, interleave on the way out) rather than moving
// whole blocks, which would mix the channels of an interleaved buffer.
//
// Audio thread. Both functions allocate nothing and never touch memory outside either buffer's own
// channel and frame counts. A buffer whose block pointers are missing is treated as having no
// samples.

// Copies min(channels) x min(frames) samples from `source` into `destination`, zero-fills the rest of
// `destination` and gives it the source's sample rate. The destination keeps its shape and layout.
void copyCallerBuffer(const AudioBuffer<float>& source, AudioBuffer<float>& destination) noexcept;

// Zero-fills every sample of `buffer`, in either layout.
void clearCallerBuffer(AudioBuffer<float>& buffer) noexcept;

// Lending: for one block a graph view may take the caller's channels instead of copying them,
// where that leaves every sample as the copy would. A caller buffer can stand in for a graph view
// when both are planar with the same channel and frame counts, its channels are all present and
// no two of them share a sample, and the caller's input and output share no sample at all (a node
// would write what another has still to read). Buffers of more than kMaxLentChannels blocks are
// not compared: such a block takes the copies.
inline constexpr unsigned kMaxLentChannels = 8;
struct CallerLending {
    bool input = false;
    bool output = false;
};
// Either caller buffer may be null (none given), and either view (nothing to lend to).
CallerLending planCallerLending(const AudioBuffer<float>* input, const AudioBuffer<float>* inputView,
                                const AudioBuffer<float>* output, const AudioBuffer<float>* outputView) noexcept;

// Points `view` at `channels` (the caller's, or its own given back), keeping the view's shape and
// sample rate; returns the channels it pointed at.
inline float** lendChannels(AudioBuffer<float>& view, float** channels) noexcept {
    float** own = view.getWritePointer();
    view.setBlockPointers(channels);
    return own;
}

// The rule the built-in input and output nodes apply to the caller's formats: every sample rate and
// every frame count is non-zero and equal to the first one. Channel counts are not compared (the
// graph's own check catches a zero count) and nothing is changed. An empty list agrees.
bool callerFormatsAgree(const AudioBusFormatList& formats) noexcept;

// The "isMuted" property both caller endpoints share. Control thread: the type-information entry,
// and the getter and setter closures over the node's flag, which the audio thread reads once per
// block.
inline constexpr const char* CALLER_MUTED_PROPERTY = "isMuted";
ZVAny callerMutedPropertyInfo();
ZVAny callerMutedGetter(const std::atomic<bool>& flag);
ZVAny callerMutedSetter(std::atomic<bool>& flag);

} // namespace zentrova
