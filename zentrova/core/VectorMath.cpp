#include <zentrova/core/VectorMath.h>

// GCC builds one body per listed target and picks the best at load time (an ifunc); other
// compilers get the plain body.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZENTROVA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZENTROVA_VECTOR_CLONES
#endif

namespace zentrova::math {

namespace {

ZENTROVA_VECTOR_CLONES
void multiplyContiguous(const float* source, float* destination, float gain, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = source[i] * gain;
}

ZENTROVA_VECTOR_CLONES
void glideContiguous(const float* source, float* destination, float start, float step, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = source[i] * (start + static_cast<float>(static_cast<int>(i)) * step);
}

ZENTROVA_VECTOR_CLONES
void addContiguous(const float* source, float* destination, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        destination[i] += source[i];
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

void VectorMath::add(const float* source, float* destination, std::size_t count) noexcept {
    addContiguous(source, destination, count);
}

} // namespace zentrova::math
