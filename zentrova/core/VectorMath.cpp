#include <zentrova/core/VectorMath.h>

#include <algorithm>
#include <cstdint>

// Each loop is built twice, for the baseline and for AVX2, and the wider one is chosen once per
// process by asking the processor. A plain flag rather than an ifunc: resolvers run before
// sanitizer runtimes start, and an instrumented resolver crashes at load.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZENTROVA_AVX2_BODY __attribute__((target("avx2")))
#define ZENTROVA_HAS_AVX2_BODY 1
#else
#define ZENTROVA_AVX2_BODY
#define ZENTROVA_HAS_AVX2_BODY 0
#endif

namespace zentrova::math {

namespace {

bool useAvx2() noexcept {
#if ZENTROVA_HAS_AVX2_BODY
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

// The same loop text for both builds: only the instructions the compiler may pick differ. Glide
// indexes run in 32 bits (the factor's index is a 32-bit int), which keeps them in vector lanes of
// the same width as the samples.
#define ZENTROVA_VECTOR_LOOPS(suffix, attribute)                                                                   \
    attribute void multiply##suffix(const float* source, float* destination, float gain, std::size_t count) noexcept { \
        for (std::size_t i = 0; i < count; ++i)                                                                   \
            destination[i] = source[i] * gain;                                                                    \
    }                                                                                                             \
    attribute void glide##suffix(const float* source, float* destination, float start, float step,               \
                                 std::uint32_t first, std::uint32_t count) noexcept {                             \
        for (std::uint32_t i = 0; i < count; ++i)                                                                 \
            destination[i] = source[i] * (start + static_cast<float>(static_cast<int>(first + i)) * step);       \
    }                                                                                                             \
    attribute void glidePair##suffix(const float* source0, const float* source1, float* destination0,            \
                                     float* destination1, float start, float step, std::uint32_t first,          \
                                     std::uint32_t count) noexcept {                                              \
        for (std::uint32_t i = 0; i < count; ++i) {                                                               \
            const float factor = start + static_cast<float>(static_cast<int>(first + i)) * step;                  \
            destination0[i] = source0[i] * factor;                                                                \
            destination1[i] = source1[i] * factor;                                                                \
        }                                                                                                         \
    }                                                                                                             \
    attribute void add##suffix(const float* source, float* destination, std::size_t count) noexcept {           \
        for (std::size_t i = 0; i < count; ++i)                                                                   \
            destination[i] += source[i];                                                                          \
    }

ZENTROVA_VECTOR_LOOPS(Baseline, )
ZENTROVA_VECTOR_LOOPS(Avx2, ZENTROVA_AVX2_BODY)

#undef ZENTROVA_VECTOR_LOOPS

// The glide loops count in 32 bits; longer runs go in pieces, their indexes continuing (and
// wrapping as the 32-bit index does).
constexpr std::size_t kPiece = std::size_t{1} << 30;

// Wide stores that straddle two cache lines cost the loops up to a tenth of their speed, and sample
// blocks are often only 16-byte aligned (the graph's pool): the first few samples run on their own
// so that the vector body stores whole 32-byte units. Every sample still gets the same operations.
// Short runs skip it: the extra call would cost more than the split stores.
constexpr std::size_t kAlignFrom = 256;

std::size_t alignmentHead(const float* destination, std::size_t count) noexcept {
    if (count < kAlignFrom)
        return 0;
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(destination) % 32u;
    return (32u - misalignment) % 32u / sizeof(float);
}

// Calls run(first, n) over [0, count): the alignment head, then pieces of at most kPiece.
template <typename Run> void inPieces(const float* destination, std::size_t count, Run&& run) noexcept {
    const std::size_t head = alignmentHead(destination, count);
    if (head > 0)
        run(std::size_t{0}, head);
    for (std::size_t done = head; done < count; done += kPiece)
        run(done, std::min(kPiece, count - done));
}

void multiplyContiguous(const float* source, float* destination, float gain, std::size_t count) noexcept {
    inPieces(destination, count, [&](std::size_t first, std::size_t n) {
        if (useAvx2())
            multiplyAvx2(source + first, destination + first, gain, n);
        else
            multiplyBaseline(source + first, destination + first, gain, n);
    });
}

void glideContiguous(const float* source, float* destination, float start, float step, std::size_t count) noexcept {
    inPieces(destination, count, [&](std::size_t first, std::size_t n) {
        const auto index = static_cast<std::uint32_t>(first);
        const auto n32 = static_cast<std::uint32_t>(n);
        if (useAvx2())
            glideAvx2(source + first, destination + first, start, step, index, n32);
        else
            glideBaseline(source + first, destination + first, start, step, index, n32);
    });
}

// Aligned on the first destination: two channels of one block are usually aligned alike.
void glidePairContiguous(const float* source0, const float* source1, float* destination0, float* destination1,
                         float start, float step, std::size_t count) noexcept {
    inPieces(destination0, count, [&](std::size_t first, std::size_t n) {
        const auto index = static_cast<std::uint32_t>(first);
        const auto n32 = static_cast<std::uint32_t>(n);
        if (useAvx2())
            glidePairAvx2(source0 + first, source1 + first, destination0 + first, destination1 + first, start,
                          step, index, n32);
        else
            glidePairBaseline(source0 + first, source1 + first, destination0 + first, destination1 + first, start,
                              step, index, n32);
    });
}

void addContiguous(const float* source, float* destination, std::size_t count) noexcept {
    inPieces(destination, count, [&](std::size_t first, std::size_t n) {
        if (useAvx2())
            addAvx2(source + first, destination + first, n);
        else
            addBaseline(source + first, destination + first, n);
    });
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

void VectorMath::add(const float* source, float* destination, std::size_t count) noexcept {
    addContiguous(source, destination, count);
}

} // namespace zentrova::math
