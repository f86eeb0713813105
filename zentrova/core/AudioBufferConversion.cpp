/*
 * Adapts AudioBuffer views to the raw-pointer routines in zentrova::conversion, picking block
 * pointers and counts from the views. Only the spreading of mono into several channels is done
 * here directly. Frame counts are taken from the source, so a larger destination keeps its old
 * samples past that point. Nothing checks that the destination is large enough or has the expected
 * layout; the caller must ensure both.
 */
#include <zentrova/core/AudioBufferConversion.h>

#include <zentrova/core/SampleConversion.h>

#include <cstddef>
#include <cstring>

namespace zentrova {

namespace {

// Samples in one block of the view's shape.
template <typename T> unsigned samplesPerBlock(const AudioBuffer<T>& view) noexcept {
    // For 512 stereo frames this is 1024 when interleaved and 512 when planar, where the second
    // channel is a block of its own.
    return view.getNumberOfFrames() * (view.getIsInterleaved() ? view.getNumberOfChannels() : 1u);
}

} // namespace

// The source is passed as its single block and the destination as its array of channel pointers,
// so the destination must really be planar with a valid pointer for each source channel.
template <typename T> void deinterleave(const AudioBuffer<T>& source, AudioBuffer<T>& destination) noexcept {
    conversion::deinterleave(source.getReadPointer(0), destination.getWritePointer(),
                             source.getNumberOfChannels(), source.getNumberOfFrames());
}

template <typename T> void interleave(const AudioBuffer<T>& source, AudioBuffer<T>& destination) noexcept {
    conversion::interleave<T>(source.getReadPointer(), destination.getWritePointer(0),
                              source.getNumberOfChannels(), source.getNumberOfFrames());
}

// The source alone decides how many blocks are visited and how long they are. The same index is
// used on both sides, which is why the layouts must agree: an interleaved pair takes one pass, a
// planar stereo pair two.
void floatToShortInt(const AudioBuffer<float>& source, AudioBuffer<short>& destination) noexcept {
    const unsigned count = samplesPerBlock(source);
    for (unsigned i = 0; i < source.getNumberOfBuffers(); ++i) {
        conversion::floatToShortInt(source.getReadPointer(i), destination.getWritePointer(i), count);
    }
}

void shortIntToFloat(const AudioBuffer<short>& source, AudioBuffer<float>& destination) noexcept {
    const unsigned count = samplesPerBlock(source);
    for (unsigned i = 0; i < source.getNumberOfBuffers(); ++i) {
        conversion::shortIntToFloat(source.getReadPointer(i), destination.getWritePointer(i), count);
    }
}

template <typename T>
void monoToMultichannel(const AudioBuffer<T>& source, AudioBuffer<T>& destination) noexcept {
    const unsigned frames = source.getNumberOfFrames();
    const unsigned channels = destination.getNumberOfChannels();
    const T* in = source.getReadPointer(0);
    if (!destination.getIsInterleaved()) {
        for (unsigned c = 0; c < channels; ++c) {
            // A destination channel may be the source block itself, in which case it already holds
            // the samples and is skipped. Zero frames are skipped too, because memmove may not be
            // given null pointers even for zero bytes.
            if (frames != 0 && destination.getWritePointer(c) != in) {
                std::memmove(destination.getWritePointer(c), in, frames * sizeof(T));
            }
        }
        return;
    }
    // Each input sample is repeated across its frame, so frames a, b become a, a, b, b for two
    // channels. The output must not share memory with the input here: writing the second sample of
    // frame 0 would overwrite the input of frame 1 before it is read.
    T* out = destination.getWritePointer(0);
    for (unsigned f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            out[static_cast<std::size_t>(f) * channels + c] = in[f];
        }
    }
}

// The source's layout picks the routine: one block pointer for interleaved input, the array of
// channel pointers for planar input. Either way the result goes to the destination's block 0, and
// divide is handed on unchanged.
template <typename T>
void multichannelToMono(const AudioBuffer<T>& source, AudioBuffer<T>& destination, bool divide) noexcept {
    if (source.getIsInterleaved()) {
        conversion::multichannelToMonoInterleaved(source.getReadPointer(0), destination.getWritePointer(0),
                                                  source.getNumberOfChannels(), source.getNumberOfFrames(),
                                                  divide);
    } else {
        conversion::multichannelToMono<T>(source.getReadPointer(), destination.getWritePointer(0),
                                          source.getNumberOfChannels(), source.getNumberOfFrames(), divide);
    }
}

// These match the extern template declarations in the header, which tell other sources not to
// instantiate the functions themselves. A new sample type needs a line in both places.
template void deinterleave<short>(const AudioBuffer<short>&, AudioBuffer<short>&) noexcept;
template void deinterleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&) noexcept;
template void interleave<short>(const AudioBuffer<short>&, AudioBuffer<short>&) noexcept;
template void interleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&) noexcept;
template void monoToMultichannel<short>(const AudioBuffer<short>&, AudioBuffer<short>&) noexcept;
template void monoToMultichannel<float>(const AudioBuffer<float>&, AudioBuffer<float>&) noexcept;
template void multichannelToMono<short>(const AudioBuffer<short>&, AudioBuffer<short>&, bool) noexcept;
template void multichannelToMono<float>(const AudioBuffer<float>&, AudioBuffer<float>&, bool) noexcept;

} // namespace zentrova
