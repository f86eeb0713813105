/*
 * Rearranges samples between interleaved and planar layouts, converts them between float, 16-bit,
 * 32-bit and u-law forms, and mixes channels down to one. When input and output share an address,
 * the walk runs forward if elements shrink or keep their size and backward if they grow. Longer
 * conversions chain shorter ones inside the output memory: u-law to float passes through 16-bit
 * and then 32-bit values. Nothing is kept between calls; the only shared data is a constant table.
 */
#include <zentrova/core/SampleConversion.h>

#include <zentrova/core/LevelMath.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentrova::conversion {

namespace {

constexpr float kShortScale = 32767.0f;
constexpr float kIntScale = 2147483648.0f;
// The reciprocal of a power of two is exact, so multiplying by it gives what a division would.
constexpr float kIntReciprocal = 1.0f / 2147483648.0f;

// Loads and stores for the in-place paths, where one memory holds samples of two types.
template <typename T> T load(const void* base, std::size_t index) noexcept {
    T value;
    // Copying bytes keeps to the aliasing rules when the memory last held another type. The index
    // counts elements of T: short 3 is bytes 6 and 7.
    std::memcpy(&value, static_cast<const unsigned char*>(base) + index * sizeof(T), sizeof(T));
    return value;
}
template <typename T> void store(void* base, std::size_t index, T value) noexcept {
    std::memcpy(static_cast<unsigned char*>(base) + index * sizeof(T), &value, sizeof(T));
}

// Void pointers let arrays of different sample types be compared. Only an equal start counts;
// arrays overlapping at an offset take the ordinary path, whose loops assume separate memory.
bool sameAddress(const void* a, const void* b) noexcept {
    return a == b;
}

// Fixed channel counts let the compiler unroll the inner loop and vectorise the outer one.
template <unsigned C, typename T>
void deinterleaveFixed(const T* source, T* const* destination, unsigned frames) noexcept {
    // One whole channel is written before the next is read, so the outputs must not overlap the
    // source. With C = 3, out[2] of channel 1 comes from source[7]. The size_t cast keeps f * C
    // from wrapping at 32 bits.
    for (unsigned c = 0; c < C; ++c) {
        T* out = destination[c];
        for (unsigned f = 0; f < frames; ++f) {
            out[f] = source[static_cast<std::size_t>(f) * C + c];
        }
    }
}

template <unsigned C, typename T>
void interleaveFixed(const T* const* source, T* destination, unsigned frames) noexcept {
    for (unsigned c = 0; c < C; ++c) {
        const T* in = source[c];
        for (unsigned f = 0; f < frames; ++f) {
            destination[static_cast<std::size_t>(f) * C + c] = in[f];
        }
    }
}

// Defined only for float and short, so mixing down another type has no body to use.
template <typename T> T mixdownResult(float sum, float gain) noexcept;

template <> float mixdownResult<float>(float sum, float gain) noexcept {
    return math::limit(-FLT_MAX, FLT_MAX, sum * gain);
}

template <> short mixdownResult<short>(float sum, float gain) noexcept {
    // Limiting comes before the cast because an out-of-range float has no defined short value.
    // Channels 32767 and 32766 sum to 65533: halved, that is 32766.5 and gives 32766; undivided,
    // it is held to 32767.
    return static_cast<short>(math::limit(-32768.0f, 32767.0f, std::trunc(sum * gain)));
}

// Codes are stored with their bits inverted. After flipping, the low four bits are the step, the
// next three the shift and the top bit the sign. The bias 0x84 (132) is added before the shift and
// taken off after it: code 0x00 flips to 0xFF, giving (120 + 132) << 7 = 32256, then 132 - 32256 =
// -32124.
constexpr short ulawExpand(unsigned char code) noexcept {
    const unsigned u = static_cast<unsigned char>(~code);
    const int t = (static_cast<int>((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<short>((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

constexpr std::array<short, 256> makeUlawTable() noexcept {
    std::array<short, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        table[i] = ulawExpand(static_cast<unsigned char>(i));
    }
    return table;
}

constexpr std::array<short, 256> kUlawTable = makeUlawTable();

} // namespace

template <typename T>
void deinterleave(const T* source, T* const* destination, unsigned numberOfChannels,
                  unsigned numberOfFrames) noexcept {
    switch (numberOfChannels) {
    case 0:
        return;
    case 1:
        // The frame count is tested first, so an empty call never reads destination[0]. memmove,
        // unlike memcpy, allows the ranges to overlap partly.
        if (numberOfFrames != 0 && source != destination[0]) {
            std::memmove(destination[0], source, numberOfFrames * sizeof(T));
        }
        return;
    case 2:
        return deinterleaveFixed<2>(source, destination, numberOfFrames);
    case 3:
        return deinterleaveFixed<3>(source, destination, numberOfFrames);
    case 4:
        return deinterleaveFixed<4>(source, destination, numberOfFrames);
    default:
        for (unsigned f = 0; f < numberOfFrames; ++f) {
            const T* frame = source + static_cast<std::size_t>(f) * numberOfChannels;
            for (unsigned c = 0; c < numberOfChannels; ++c) {
                destination[c][f] = frame[c];
            }
        }
    }
}

template <typename T>
void interleave(const T* const* source, T* destination, unsigned numberOfChannels,
                unsigned numberOfFrames) noexcept {
    switch (numberOfChannels) {
    case 0:
        return;
    case 1:
        if (numberOfFrames != 0 && source[0] != destination) {
            std::memmove(destination, source[0], numberOfFrames * sizeof(T));
        }
        return;
    case 2:
        return interleaveFixed<2>(source, destination, numberOfFrames);
    case 3:
        return interleaveFixed<3>(source, destination, numberOfFrames);
    case 4:
        return interleaveFixed<4>(source, destination, numberOfFrames);
    default:
        for (unsigned f = 0; f < numberOfFrames; ++f) {
            T* frame = destination + static_cast<std::size_t>(f) * numberOfChannels;
            for (unsigned c = 0; c < numberOfChannels; ++c) {
                frame[c] = source[c][f];
            }
        }
    }
}

short floatToShortInt(float sample) noexcept {
    // NaN would make the integer conversion undefined; silence is the only safe reading of it.
    const float limited = sample != sample ? 0.0f : math::limit(-1.0f, 1.0f, sample);
    // The limit keeps the product within -32767..32767, so the narrowing loses nothing: 0.5 gives
    // 16383.5 and then 16383, -0.5 gives -16383.
    return static_cast<short>(static_cast<int>(limited * kShortScale));
}

void floatToShortInt(const float* source, short* destination, unsigned count) noexcept {
    if (sameAddress(source, destination)) {
        // Short i lies inside floats already read, so a forward walk never overwrites unread input.
        for (unsigned i = 0; i < count; ++i) {
            store<short>(destination, i, floatToShortInt(load<float>(source, i)));
        }
        return;
    }
    unsigned i = 0;
#if defined(__SSE2__)
    // The compiler keeps the limit's branches (comparisons may raise FP flags), so the bulk is
    // spelled out: NaN to 0, limit, scale, truncate, narrow. Every step equals the scalar rule;
    // the saturating narrow never bites because the values are already within 16 bits.
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(kShortScale);
    auto convert4 = [&](const float* in) {
        __m128 x = _mm_loadu_ps(in);
        // The comparison yields all ones for a number and all zeros for NaN, so the mask clears
        // NaN before max and min, whose result with a NaN depends on operand order.
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        x = _mm_min_ps(_mm_max_ps(x, low), high);
        return _mm_cvttps_epi32(_mm_mul_ps(x, scale));
    };
    // The first four results go into the low half, which keeps the sample order. For 19 samples
    // this loop handles 0 to 15 and the scalar loop below handles 16 to 18.
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_packs_epi32(convert4(source + i), convert4(source + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
#endif
    for (; i < count; ++i) {
        destination[i] = floatToShortInt(source[i]);
    }
}

void normalizeAndConvert(const float* source, short* destination, unsigned count) noexcept {
    floatToShortInt(source, destination, count);
}

void shortIntToFloat(const short* source, float* destination, unsigned count) noexcept {
    // shortIntToInt does the growing step backwards; ints and floats are both four bytes, so the
    // second pass converts each in its own place. For 32767 the int saturates at 2147483647, which
    // rounds to 2^31 as a float and comes back as exactly 1.0.
    if (sameAddress(source, destination)) {
        int* widened = reinterpret_cast<int*>(destination);
        shortIntToInt(source, widened, count);
        intToFloat(widened, destination, count);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        destination[i] = static_cast<float>(source[i]) / kShortScale;
    }
}

void normalizeAndConvert(const short* source, float* destination, unsigned count) noexcept {
    shortIntToFloat(source, destination, count);
}

int floatToInt(float sample) noexcept {
    const float limited = sample != sample ? 0.0f : math::limit(-1.0f, 1.0f, sample);
    const float scaled = limited * kIntScale;
    // Only +1.0 reaches 2^31, which does not fit an int, so casting it would be undefined; -1.0
    // gives -2147483648, which fits.
    return scaled >= kIntScale ? 2147483647 : static_cast<int>(scaled);
}

void floatToInt(const float* source, int* destination, unsigned long count) noexcept {
    if (sameAddress(source, destination)) {
        for (unsigned long i = 0; i < count; ++i) {
            store<int>(destination, i, floatToInt(load<float>(source, i)));
        }
        return;
    }
    for (unsigned long i = 0; i < count; ++i) {
        destination[i] = floatToInt(source[i]);
    }
}

void intToFloat(const int* source, float* destination, unsigned long count) noexcept {
    if (sameAddress(source, destination)) {
        for (unsigned long i = 0; i < count; ++i) {
            store<float>(destination, i, static_cast<float>(load<int>(source, i)) * kIntReciprocal);
        }
        return;
    }
    for (unsigned long i = 0; i < count; ++i) {
        destination[i] = static_cast<float>(source[i]) * kIntReciprocal;
    }
}

void shortIntToInt(const short* source, int* destination, unsigned count) noexcept {
    if (sameAddress(source, destination)) {
        // Int i covers shorts 2i and 2i+1, never below i: walking down, each is read before it goes.
        for (unsigned i = count; i-- > 0;) {
            store<int>(destination, i, floatToInt(static_cast<float>(load<short>(source, i)) / kShortScale));
        }
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        // -32768 / 32767 lies just below -1.0 and is limited there, so -32768 and -32767 both give
        // -2147483648.
        destination[i] = floatToInt(static_cast<float>(source[i]) / kShortScale);
    }
}

template <typename T>
void multichannelToMono(const T* const* source, T* destination, unsigned numberOfChannels,
                        unsigned numberOfFrames, bool divide) noexcept {
    // Returning first leaves source[0] unread and the destination untouched when there are no
    // frames.
    if (numberOfFrames == 0) {
        return;
    }
    if (numberOfChannels == 0) {
        std::memset(destination, 0, numberOfFrames * sizeof(T));
        return;
    }
    if (numberOfChannels == 1) {
        if (source[0] != destination) {
            std::memmove(destination, source[0], numberOfFrames * sizeof(T));
        }
        return;
    }
    const float gain = divide ? 1.0f / static_cast<float>(numberOfChannels) : 1.0f;
    for (unsigned f = 0; f < numberOfFrames; ++f) {
        float sum = 0.0f;
        for (unsigned c = 0; c < numberOfChannels; ++c) {
            sum += static_cast<float>(source[c][f]);
        }
        // All of the frame's samples are read before its result is written, so the destination may
        // be one of the source channels.
        destination[f] = mixdownResult<T>(sum, gain);
    }
}

template <typename T>
void multichannelToMonoInterleaved(const T* source, T* destination, unsigned numberOfChannels,
                                   unsigned numberOfFrames, bool divide) noexcept {
    if (numberOfFrames == 0) {
        return;
    }
    if (numberOfChannels == 0) {
        std::memset(destination, 0, numberOfFrames * sizeof(T));
        return;
    }
    if (numberOfChannels == 1) {
        if (source != destination) {
            std::memmove(destination, source, numberOfFrames * sizeof(T));
        }
        return;
    }
    const float gain = divide ? 1.0f / static_cast<float>(numberOfChannels) : 1.0f;
    for (unsigned f = 0; f < numberOfFrames; ++f) {
        const T* frame = source + static_cast<std::size_t>(f) * numberOfChannels;
        float sum = 0.0f;
        for (unsigned c = 0; c < numberOfChannels; ++c) {
            sum += static_cast<float>(frame[c]);
        }
        // Frame f starts at element f * channels, never below f, so the destination may be the
        // source itself: with two channels, frame 3 is read from elements 6 and 7 before element 3
        // is written.
        destination[f] = mixdownResult<T>(sum, gain);
    }
}

short ulawToLinear(unsigned char code) noexcept {
    return kUlawTable[code];
}

void ulawToLinear(const unsigned char* source, short* destination, unsigned count) noexcept {
    // With shared memory a store reaches only codes already read: i = 3 writes bytes 6 and 7 while
    // codes 0 to 2 still wait. The test comes before the decrement, so i runs from count - 1 to 0
    // and a zero count does nothing.
    for (unsigned i = count; i-- > 0;) {
        store<short>(destination, i, kUlawTable[load<unsigned char>(source, i)]);
    }
}

void ulawToLinear(const unsigned char* source, float* destination, unsigned count) noexcept {
    for (unsigned i = count; i-- > 0;) {
        store<short>(destination, i, kUlawTable[load<unsigned char>(source, i)]);
    }
    // Passing the output as both arguments selects the in-place path of shortIntToFloat, even when
    // the codes came from elsewhere. Code 0x00 becomes -32124 and then about -0.98038.
    shortIntToFloat(reinterpret_cast<const short*>(destination), destination, count);
}

// The template bodies live here and the header declares these instantiations extern, so a sample
// type absent from this list would not link.
template void deinterleave<short>(const short*, short* const*, unsigned, unsigned) noexcept;
template void deinterleave<float>(const float*, float* const*, unsigned, unsigned) noexcept;
template void interleave<short>(const short* const*, short*, unsigned, unsigned) noexcept;
template void interleave<float>(const float* const*, float*, unsigned, unsigned) noexcept;
template void multichannelToMono<short>(const short* const*, short*, unsigned, unsigned, bool) noexcept;
template void multichannelToMono<float>(const float* const*, float*, unsigned, unsigned, bool) noexcept;
template void multichannelToMonoInterleaved<short>(const short*, short*, unsigned, unsigned, bool) noexcept;
template void multichannelToMonoInterleaved<float>(const float*, float*, unsigned, unsigned, bool) noexcept;

} // namespace zentrova::conversion
