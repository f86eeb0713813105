#include <zentrova/core/VectorMath.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

// Each loop is built twice, for the baseline and for AVX2, and the wider one is chosen once per
// process by asking the processor. A plain flag rather than an ifunc: resolvers run before
// sanitizer runtimes start, and an instrumented resolver crashes at load.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZENTROVA_AVX2_BODY __attribute__((target("avx2")))
#define ZENTROVA_HAS_AVX2_BODY 1
// The C library has already asked the processor what it can do when the program starts; asking
// it again through the compiler's run-time brings in that run-time's own start-up survey of the
// processor, which runs in every process, whether it ever processes audio or not, and costs more
// than many a short command (each question leaves a virtual machine for its host).
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define ZENTROVA_AVX2_FROM_LIBC 1
#endif
#else
#define ZENTROVA_AVX2_BODY
#define ZENTROVA_HAS_AVX2_BODY 0
#endif

namespace zentrova::math {

namespace {

// 0 until asked, then 1 (baseline) or 2 (AVX2). Every thread that asks finds and stores the same
// value, so a relaxed word is enough; unlike a function-local static it has no guard, whose
// first-call path would make every caller save its registers.
std::atomic<std::uint8_t> avx2State{0};

[[gnu::noinline, gnu::cold]] bool detectAvx2() noexcept {
#if defined(ZENTROVA_AVX2_FROM_LIBC)
    const bool supported = CPU_FEATURE_ACTIVE(AVX2);
#elif ZENTROVA_HAS_AVX2_BODY
    __builtin_cpu_init();
    const bool supported = __builtin_cpu_supports("avx2") != 0;
#else
    const bool supported = false;
#endif
    avx2State.store(supported ? 2 : 1, std::memory_order_relaxed);
    return supported;
}

inline bool useAvx2() noexcept {
    const std::uint8_t state = avx2State.load(std::memory_order_relaxed);
    if (state != 0) [[likely]]
        return state == 2;
    return detectAvx2();
}

// Eight floats as one value: lane-wise IEEE multiplies and adds, whatever instructions the build
// picks for them (two halves on the baseline, one register with AVX2). Loaded and stored at any
// alignment.
typedef float Lanes __attribute__((vector_size(32), aligned(4), may_alias));
constexpr std::size_t kLanes = 8;
// A glide's frame indexes, lane by lane: counted unsigned (wrapping as the scalar loop's 32-bit
// index does), converted as signed ints.
typedef std::uint32_t IndexLanes __attribute__((vector_size(32)));
typedef std::int32_t SignedIndexLanes __attribute__((vector_size(32)));
constexpr IndexLanes kLaneIndexes = {0, 1, 2, 3, 4, 5, 6, 7};

// Macros rather than functions: a function returning Lanes would pass it differently in the two
// builds.
#define ZENTROVA_LANES_IN(p) (*reinterpret_cast<const Lanes*>(p))
#define ZENTROVA_LANES_OUT(p) (*reinterpret_cast<Lanes*>(p))

// The same loop text for both builds: only the instructions the compiler may pick differ. Glide
// indexes run in 32 bits (the factor's index is a 32-bit int), which keeps them in vector lanes of
// the same width as the samples.
#define ZENTROVA_VECTOR_LOOPS(suffix, attribute)                                                                   \
    attribute void multiply##suffix(const float* source, float* destination, float gain, std::size_t count) noexcept { \
        for (std::size_t i = 0; i < count; ++i)                                                                   \
            destination[i] = source[i] * gain;                                                                    \
    }                                                                                                             \
    [[gnu::noinline]] attribute void multiplyChannels##suffix(const float* const* sources,                       \
                                                              float* const* destinations, std::size_t channels,  \
                                                              float gain, std::size_t count) noexcept {          \
        for (std::size_t c = 0; c < channels; ++c)                                                                \
            multiply##suffix(sources[c], destinations[c], gain, count);                                          \
    }                                                                                                             \
    attribute void glide##suffix(const float* source, float* destination, float start, float step,               \
                                 std::uint32_t first, std::uint32_t count) noexcept {                             \
        for (std::uint32_t i = 0; i < count; ++i)                                                                 \
            destination[i] = source[i] * (start + static_cast<float>(static_cast<int>(first + i)) * step);       \
    }                                                                                                             \
    /* Written in lanes: a loop the compiler vectorises itself first checks the four blocks for         \
       overlap, which at short blocks costs as much as the glide. Both sources are read before either       \
       destination is written, so each channel may be in place. */                                            \
    [[gnu::always_inline]] inline attribute void glidePairLanes##suffix(                                         \
        const float* source0, const float* source1, float* destination0, float* destination1, float start,       \
        float step, std::uint32_t first, std::uint32_t count) noexcept {                                          \
        std::uint32_t i = 0;                                                                                      \
        if (count >= kLanes) {                                                                                    \
            IndexLanes index = kLaneIndexes + first;                                                              \
            for (; i + kLanes <= count; i += kLanes) {                                                            \
                /* index x step + start: the very sum of the scalar start + index x step (an add of two floats    \
                   gives the same whichever comes first), without spreading the start over a vector first. */  \
                const Lanes factor = __builtin_convertvector((SignedIndexLanes)index, Lanes) * step + start;      \
                const Lanes a = ZENTROVA_LANES_IN(source0 + i);                                                   \
                const Lanes b = ZENTROVA_LANES_IN(source1 + i);                                                   \
                ZENTROVA_LANES_OUT(destination0 + i) = a * factor;                                                \
                ZENTROVA_LANES_OUT(destination1 + i) = b * factor;                                                \
                index += static_cast<std::uint32_t>(kLanes);                                                      \
            }                                                                                                     \
        }                                                                                                         \
        for (; i < count; ++i) {                                                                                  \
            const float factor = start + static_cast<float>(static_cast<int>(first + i)) * step;                  \
            destination0[i] = source0[i] * factor;                                                                \
            destination1[i] = source1[i] * factor;                                                                \
        }                                                                                                         \
    }                                                                                                             \
    attribute void glidePair##suffix(const float* source0, const float* source1, float* destination0,            \
                                     float* destination1, float start, float step, std::uint32_t first,          \
                                     std::uint32_t count) noexcept {                                              \
        glidePairLanes##suffix(source0, source1, destination0, destination1, start, step, first, count);          \
    }                                                                                                             \
    /* Every channel of a planar block in one call: the loop is chosen once, not once per pair. */           \
    [[gnu::noinline]] attribute void glideChannels##suffix(const float* const* sources, float* const* destinations, \
                                                           std::size_t channels, float start, float step,         \
                                                           std::uint32_t first, std::uint32_t count) noexcept {   \
        std::size_t c = 0;                                                                                        \
        for (; c + 1 < channels; c += 2)                                                                          \
            glidePairLanes##suffix(sources[c], sources[c + 1], destinations[c], destinations[c + 1], start,       \
                                   step, first, count);                                                           \
        if (c < channels)                                                                                         \
            glide##suffix(sources[c], destinations[c], start, step, first, count);                                \
    }                                                                                                             \
    attribute void add##suffix(const float* source, float* destination, std::size_t count) noexcept {           \
        for (std::size_t i = 0; i < count; ++i)                                                                   \
            destination[i] += source[i];                                                                          \
    }                                                                                                             \
    [[gnu::noinline]] attribute void sum##suffix(const float* const* sources, std::size_t numberOfSources,       \
                                                 std::size_t offset, float* destination,              \
                                                 std::size_t count) noexcept {                                    \
        std::size_t k = 0;                                                                                        \
        if (numberOfSources >= 4) {                                                                               \
            const float* a = sources[0] + offset;                                                      \
            const float* b = sources[1] + offset;                                                      \
            const float* c = sources[2] + offset;                                                      \
            const float* d = sources[3] + offset;                                                      \
            for (std::size_t i = 0; i < count; ++i)                                                               \
                destination[i] = ((a[i] + b[i]) + c[i]) + d[i];                                                   \
            k = 4;                                                                                                \
        } else {                                                                                                  \
            const float* a = sources[0] + offset;                                                      \
            for (std::size_t i = 0; i < count; ++i)                                                               \
                destination[i] = a[i];                                                                            \
            k = 1;                                                                                                \
        }                                                                                                         \
        for (; k + 4 <= numberOfSources; k += 4) {                                                                \
            const float* a = sources[k] + offset;                                                      \
            const float* b = sources[k + 1] + offset;                                                  \
            const float* c = sources[k + 2] + offset;                                                  \
            const float* d = sources[k + 3] + offset;                                                  \
            for (std::size_t i = 0; i < count; ++i)                                                               \
                destination[i] = (((destination[i] + a[i]) + b[i]) + c[i]) + d[i];                                \
        }                                                                                                         \
        for (; k < numberOfSources; ++k) {                                                                        \
            const float* a = sources[k] + offset;                                                      \
            for (std::size_t i = 0; i < count; ++i)                                                               \
                destination[i] += a[i];                                                                           \
        }                                                                                                         \
    } \
    /* Frame-outer: a run of frames keeps its running sums in registers while every source adds to                \
       them in turn, so the destination is written once and a short block pays for no passes. */                  \
    [[gnu::noinline]] attribute void scaledSum##suffix(const float* const* sources, const float* scales,          \
                                                       std::size_t numberOfSources, std::size_t offset,           \
                                                       float* destination, std::size_t count) noexcept {          \
        std::size_t i = 0;                                                                                        \
        for (; i + 4 * kLanes <= count; i += 4 * kLanes) {                                                        \
            const float* s = sources[0] + offset + i;                                                             \
            const float g = scales[0];                                                                            \
            Lanes r0 = ZENTROVA_LANES_IN(s) * g;                                                                  \
            Lanes r1 = ZENTROVA_LANES_IN(s + kLanes) * g;                                                         \
            Lanes r2 = ZENTROVA_LANES_IN(s + 2 * kLanes) * g;                                                     \
            Lanes r3 = ZENTROVA_LANES_IN(s + 3 * kLanes) * g;                                                     \
            for (std::size_t k = 1; k < numberOfSources; ++k) {                                                   \
                const float* t = sources[k] + offset + i;                                                         \
                const float h = scales[k];                                                                        \
                r0 = r0 + ZENTROVA_LANES_IN(t) * h;                                                               \
                r1 = r1 + ZENTROVA_LANES_IN(t + kLanes) * h;                                                      \
                r2 = r2 + ZENTROVA_LANES_IN(t + 2 * kLanes) * h;                                                  \
                r3 = r3 + ZENTROVA_LANES_IN(t + 3 * kLanes) * h;                                                  \
            }                                                                                                     \
            ZENTROVA_LANES_OUT(destination + i) = r0;                                                             \
            ZENTROVA_LANES_OUT(destination + i + kLanes) = r1;                                                    \
            ZENTROVA_LANES_OUT(destination + i + 2 * kLanes) = r2;                                                \
            ZENTROVA_LANES_OUT(destination + i + 3 * kLanes) = r3;                                                \
        }                                                                                                         \
        for (; i + kLanes <= count; i += kLanes) {                                                                \
            Lanes r = ZENTROVA_LANES_IN(sources[0] + offset + i) * scales[0];                                     \
            for (std::size_t k = 1; k < numberOfSources; ++k)                                                     \
                r = r + ZENTROVA_LANES_IN(sources[k] + offset + i) * scales[k];                                   \
            ZENTROVA_LANES_OUT(destination + i) = r;                                                              \
        }                                                                                                         \
        for (; i < count; ++i) {                                                                                  \
            float r = sources[0][offset + i] * scales[0];                                                         \
            for (std::size_t k = 1; k < numberOfSources; ++k)                                                     \
                r = r + sources[k][offset + i] * scales[k];                                                       \
            destination[i] = r;                                                                                   \
        }                                                                                                         \
    }

ZENTROVA_VECTOR_LOOPS(Baseline, )
ZENTROVA_VECTOR_LOOPS(Avx2, ZENTROVA_AVX2_BODY)

#undef ZENTROVA_VECTOR_LOOPS
#undef ZENTROVA_LANES_IN
#undef ZENTROVA_LANES_OUT

void multiplyContiguous(const float* source, float* destination, float gain, std::size_t count) noexcept {
    if (useAvx2())
        multiplyAvx2(source, destination, gain, count);
    else
        multiplyBaseline(source, destination, gain, count);
}

// The glide loops count in 32 bits; longer runs go in pieces, their indexes continuing (and
// wrapping as the 32-bit index does).
constexpr std::size_t kGlidePiece = std::size_t{1} << 30;

void glideContiguous(const float* source, float* destination, float start, float step, std::size_t count) noexcept {
    for (std::size_t done = 0; done < count; done += kGlidePiece) {
        const auto first = static_cast<std::uint32_t>(done);
        const auto n = static_cast<std::uint32_t>(std::min(kGlidePiece, count - done));
        if (useAvx2())
            glideAvx2(source + done, destination + done, start, step, first, n);
        else
            glideBaseline(source + done, destination + done, start, step, first, n);
    }
}

void glidePairContiguous(const float* source0, const float* source1, float* destination0, float* destination1,
                         float start, float step, std::size_t count) noexcept {
    for (std::size_t done = 0; done < count; done += kGlidePiece) {
        const auto first = static_cast<std::uint32_t>(done);
        const auto n = static_cast<std::uint32_t>(std::min(kGlidePiece, count - done));
        if (useAvx2())
            glidePairAvx2(source0 + done, source1 + done, destination0 + done, destination1 + done, start, step,
                          first, n);
        else
            glidePairBaseline(source0 + done, source1 + done, destination0 + done, destination1 + done, start,
                              step, first, n);
    }
}

void glideChannelsContiguous(const float* const* sources, float* const* destinations, std::size_t channels,
                             float start, float step, std::size_t count) noexcept {
    if (count <= kGlidePiece) [[likely]] {
        const auto n = static_cast<std::uint32_t>(count);
        if (useAvx2())
            glideChannelsAvx2(sources, destinations, channels, start, step, 0, n);
        else
            glideChannelsBaseline(sources, destinations, channels, start, step, 0, n);
        return;
    }
    // Longer than one piece: a pair of channels at a time, each in pieces.
    std::size_t c = 0;
    for (; c + 1 < channels; c += 2)
        glidePairContiguous(sources[c], sources[c + 1], destinations[c], destinations[c + 1], start, step, count);
    if (c < channels)
        glideContiguous(sources[c], destinations[c], start, step, count);
}

void addContiguous(const float* source, float* destination, std::size_t count) noexcept {
    if (useAvx2())
        addAvx2(source, destination, count);
    else
        addBaseline(source, destination, count);
}

} // namespace

void VectorMath::multiply(const float* source, float* destination, float gain, std::size_t count) noexcept {
    multiplyContiguous(source, destination, gain, count);
}

void VectorMath::multiply(const float* source, std::size_t sourceStride, float* destination,
                          std::size_t destinationStride, float gain, std::size_t count) noexcept {
    if (sourceStride == 1 && destinationStride == 1) {
        multiplyContiguous(source, destination, gain, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        destination[i * destinationStride] = source[i * sourceStride] * gain;
}

void VectorMath::multiplyChannels(const float* const* sources, float* const* destinations, std::size_t channels,
                                  float gain, std::size_t count) noexcept {
    if (useAvx2())
        multiplyChannelsAvx2(sources, destinations, channels, gain, count);
    else
        multiplyChannelsBaseline(sources, destinations, channels, gain, count);
}

void VectorMath::glide(const float* source, float* destination, float start, float step, std::size_t count) noexcept {
    glideContiguous(source, destination, start, step, count);
}

void VectorMath::glide(const float* source, std::size_t sourceStride, float* destination,
                       std::size_t destinationStride, float start, float step, std::size_t count) noexcept {
    if (sourceStride == 1 && destinationStride == 1) {
        glideContiguous(source, destination, start, step, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        destination[i * destinationStride] =
            source[i * sourceStride] * (start + static_cast<float>(static_cast<int>(i)) * step);
}

void VectorMath::glidePair(const float* source0, const float* source1, std::size_t sourceStride,
                           float* destination0, float* destination1, std::size_t destinationStride, float start,
                           float step, std::size_t count) noexcept {
    if (sourceStride == 1 && destinationStride == 1) {
        glidePairContiguous(source0, source1, destination0, destination1, start, step, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const float factor = start + static_cast<float>(static_cast<int>(i)) * step;
        destination0[i * destinationStride] = source0[i * sourceStride] * factor;
        destination1[i * destinationStride] = source1[i * sourceStride] * factor;
    }
}

void VectorMath::glideChannels(const float* const* sources, float* const* destinations, std::size_t channels,
                               float start, float step, std::size_t count) noexcept {
    glideChannelsContiguous(sources, destinations, channels, start, step, count);
}

void VectorMath::add(const float* source, float* destination, std::size_t count) noexcept {
    addContiguous(source, destination, count);
}

void VectorMath::sum(const float* const* sources, std::size_t numberOfSources, std::size_t offset,
                     float* destination, std::size_t count) noexcept {
    if (useAvx2())
        sumAvx2(sources, numberOfSources, offset, destination, count);
    else
        sumBaseline(sources, numberOfSources, offset, destination, count);
}

void VectorMath::scaledSum(const float* const* sources, const float* scales, std::size_t numberOfSources,
                           std::size_t offset, float* destination, std::size_t count) noexcept {
    if (useAvx2())
        scaledSumAvx2(sources, scales, numberOfSources, offset, destination, count);
    else
        scaledSumBaseline(sources, scales, numberOfSources, offset, destination, count);
}

void VectorMath::addScaled(const float* source, std::size_t sourceStride, float* destination,
                           std::size_t destinationStride, float gain, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        destination[i * destinationStride] += source[i * sourceStride] * gain;
}

void VectorMath::useBaselineForTesting(bool baseline) noexcept {
    // 0 asks the processor again at the next call.
    avx2State.store(baseline ? 1 : 0, std::memory_order_relaxed);
}

} // namespace zentrova::math
