#pragma once

#include <cstddef>

namespace zentrova::math {

// The innermost sample loops of gains, glides and mixes. Each is built for the baseline vector
// width and for AVX2, the wider one chosen at run time where the processor has it; every form gives
// bit-identical results (plain IEEE multiplies and adds, in the same order, no fused forms: the
// build compiles this file without contracting a multiply and an add into one instruction).
//
// Any thread; no allocation. Strided forms step `stride` floats between frames (1 for planar,
// the channel count for one channel of an interleaved block). In place is fine for all of them.
class VectorMath {
public:
    // destination[i] = source[i] x gain.
    static void multiply(const float* source, float* destination, float gain, std::size_t count) noexcept;
    static void multiply(const float* source, std::size_t sourceStride, float* destination,
                         std::size_t destinationStride, float gain, std::size_t count) noexcept;
    // multiply() over `channels` planar channels: destinations[c][i] = sources[c][i] x gain. The loop
    // is chosen once for all of them.
    static void multiplyChannels(const float* const* sources, float* const* destinations, std::size_t channels,
                                 float gain, std::size_t count) noexcept;

    // destination[i] = source[i] x (start + i x step): a straight glide with no running sum, so
    // every channel of a frame gets the very same factor. The index is taken as a 32-bit int.
    static void glide(const float* source, float* destination, float start, float step, std::size_t count) noexcept;
    static void glide(const float* source, std::size_t sourceStride, float* destination,
                      std::size_t destinationStride, float start, float step, std::size_t count) noexcept;

    // glide() over two channels in one pass, each factor computed once for both. The two sources
    // share a stride, as do the two destinations (two channels of one block).
    static void glidePair(const float* source0, const float* source1, std::size_t sourceStride, float* destination0,
                          float* destination1, std::size_t destinationStride, float start, float step,
                          std::size_t count) noexcept;

    // glide() over `channels` planar channels, each factor computed once for every channel. The
    // loop is chosen once for all of them.
    static void glideChannels(const float* const* sources, float* const* destinations, std::size_t channels,
                              float start, float step, std::size_t count) noexcept;

    // destination[i] += source[i].
    static void add(const float* source, float* destination, std::size_t count) noexcept;
    // destination[i] = sources[0][offset + i] + sources[1][offset + i] + ..., added in that order
    // (the very sums of copying the first and adding the others one by one), several sources per
    // pass over the destination. numberOfSources must be at least 1; the destination may be the
    // first source itself, but must not otherwise overlap one.
    static void sum(const float* const* sources, std::size_t numberOfSources, std::size_t offset,
                    float* destination, std::size_t count) noexcept;
    // sum() of every source times its own factor: destination[i] = sources[0][offset + i] x
    // scales[0] + sources[1][offset + i] x scales[1] + ..., each product rounded to float before
    // it is added, in the same order: the very samples of scaling each source into a buffer of its
    // own with multiply() and summing those. The same rules for the destination as sum().
    static void scaledSum(const float* const* sources, const float* scales, std::size_t numberOfSources,
                          std::size_t offset, float* destination, std::size_t count) noexcept;
    // destination[i] += source[i] x gain, the product rounded to float before the add (multiply()
    // into a buffer of its own, then add()).
    static void addScaled(const float* source, std::size_t sourceStride, float* destination,
                          std::size_t destinationStride, float gain, std::size_t count) noexcept;

    // Tests only: every loop takes the baseline build from the next call on, so that a machine
    // with AVX2 tests both; false goes back to the widest the processor has.
    static void useBaselineForTesting(bool baseline) noexcept;
};

} // namespace zentrova::math
