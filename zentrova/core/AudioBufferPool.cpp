/*
 * Maps one block of memory at construction, cuts it into equal strides of one planar buffer each,
 * and hands out views over them by filling optional slots. Taking a buffer fills the highest free
 * slot; returning it empties that slot, found again from the view's channel-pointer address rather
 * than from a stored index. Both paths share a search hint that must never fall below the highest
 * free slot. Nothing here locks, so calls must not overlap.
 */
#include <zentrova/core/AudioBufferPool.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

// Each buffer starts on a cache line of its own.
constexpr std::size_t kBufferAlignment = 64;

std::size_t pageSize() {
    static const std::size_t size = [] {
        const long reported = sysconf(_SC_PAGESIZE);
        return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{4096};
    }();
    return size;
}

// Anonymous private pages read as zero until written; the system backs each one at its first
// write. Nothing is filled here.
void* mapZeroPages(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return memory;
}

// Has the pages under [first, first + bytes) backed now, by writing a zero into each: the memory
// reads zero already, so nothing visible changes.
void backPages(unsigned char* first, std::size_t bytes) {
    if (bytes == 0)
        return;
    const std::size_t page = pageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(first);
    const std::uintptr_t end = start + bytes;
    // Steps to the next page boundary rather than one page onward from the start, so a range that
    // begins mid-page still reaches its last page: with 4096-byte pages, 1000 bytes from address
    // 4000 are written at 4000 and 4096. The volatile store keeps the compiler from dropping the
    // write.
    for (std::uintptr_t at = start; at < end; at = (at / page + 1) * page)
        *reinterpret_cast<volatile unsigned char*>(at) = 0;
}

std::size_t checkedProduct(std::size_t a, std::size_t b, const char* what) {
    // Dividing the maximum by a detects overflow without doing the multiplication that would wrap;
    // testing a first avoids dividing by zero.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        throw std::length_error(std::string(what) + " is too large");
    return a * b;
}

} // namespace

template <typename T>
AudioBufferPool<T>::AudioBufferPool(unsigned numberOfBuffers, unsigned numberOfChannels,
                                    unsigned numberOfFrames, std::optional<unsigned> framesToPrepare)
    : numberOfBuffers_(numberOfBuffers), numberOfChannels_(numberOfChannels), numberOfFrames_(numberOfFrames),
      pointersPerSlot_(std::max(numberOfChannels, 1u)) {
    const std::size_t channelBytes = checkedProduct(numberOfFrames, sizeof(T), "Sample block");
    const std::size_t bufferBytes = checkedProduct(channelBytes, numberOfChannels, "Sample block");
    // Leaves room for the rounding below, whose addition could otherwise wrap.
    if (bufferBytes > std::numeric_limits<std::size_t>::max() - kBufferAlignment)
        throw std::length_error("Sample block is too large");
    // Rounds up to a multiple of 64: two channels of 100 float frames need 800 bytes and get a
    // stride of 832. A buffer without samples still gets 64, because mmap refuses a length of
    // zero.
    const std::size_t stride = std::max<std::size_t>(
        (bufferBytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment, kBufferAlignment);
    const std::size_t totalBytes = checkedProduct(stride, numberOfBuffers, "Buffer pool");

    // Both vectors get their size before the mapping: the destructor does not run when a
    // constructor throws, so a failure here must not leave mapped pages behind.
    channelPointers_.resize(checkedProduct(pointersPerSlot_, numberOfBuffers, "Buffer pool"));
    audioBuffers_.resize(numberOfBuffers);
    if (numberOfBuffers == 0)
        return;
    samples_ = mapZeroPages(totalBytes);
    sampleBytes_ = totalBytes;

    // Capped at the channel's length, so backing one channel never runs into the next or past the
    // block.
    const std::size_t preparedBytes =
        std::min<std::size_t>(framesToPrepare.value_or(numberOfFrames), numberOfFrames) * sizeof(T);
    auto* base = static_cast<unsigned char*>(samples_);
    for (std::size_t i = 0; i < numberOfBuffers; ++i) {
        unsigned char* buffer = base + i * stride;
        for (std::size_t c = 0; c < numberOfChannels; ++c) {
            unsigned char* channel = buffer + c * channelBytes;
            channelPointers_[i * pointersPerSlot_ + c] = reinterpret_cast<T*>(channel);
            backPages(channel, preparedBytes);
        }
    }
    // The early return for zero buffers keeps this subtraction from wrapping.
    searchFrom_ = numberOfBuffers - 1;
}

template <typename T> AudioBufferPool<T>::~AudioBufferPool() {
    // Null for a pool of zero buffers, which maps nothing.
    if (samples_ != nullptr)
        munmap(samples_, sampleBytes_);
}

template <typename T> unsigned AudioBufferPool<T>::getNumberOfAvailableBuffers() const noexcept {
    unsigned available = 0;
    for (const auto& slot : audioBuffers_) {
        available += slot.has_value() ? 0u : 1u;
    }
    return available;
}

template <typename T>
AudioBuffer<T>& AudioBufferPool<T>::takeAudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames) {
    // Checked before the call as well, so that a null from tryTakeAudioBuffer can only mean that
    // no slot is free.
    if (numberOfChannels > numberOfChannels_ || numberOfFrames > numberOfFrames_) {
        throw std::length_error("Requested buffer of " + std::to_string(numberOfChannels) + " channels and " +
                                std::to_string(numberOfFrames) + " frames exceeds the pool's " +
                                std::to_string(numberOfChannels_) + " channels and " +
                                std::to_string(numberOfFrames_) + " frames");
    }
    AudioBuffer<T>* buffer = tryTakeAudioBuffer(numberOfChannels, numberOfFrames);
    if (buffer == nullptr) {
        throw std::runtime_error("No free buffer in the pool of " + std::to_string(numberOfBuffers_) +
                                 " buffers");
    }
    return *buffer;
}

template <typename T>
AudioBuffer<T>* AudioBufferPool<T>::tryTakeAudioBuffer(unsigned numberOfChannels,
                                                       unsigned numberOfFrames) noexcept {
    if (numberOfChannels > numberOfChannels_ || numberOfFrames > numberOfFrames_ || audioBuffers_.empty()) {
        return nullptr;
    }
    // The index drops right after the test, so a hint of 3 visits slots 3, 2, 1 and 0 and the
    // unsigned counter never wraps inside the loop.
    for (std::size_t i = std::min(searchFrom_, audioBuffers_.size() - 1) + 1; i-- > 0;) {
        if (!audioBuffers_[i].has_value()) {
            audioBuffers_[i].emplace(numberOfChannels, numberOfFrames, false, 0u,
                                     &channelPointers_[i * pointersPerSlot_]);
            searchFrom_ = i;
            return &*audioBuffers_[i];
        }
    }
    // Every slot is taken, so the next attempt checks slot 0 alone until a return raises the hint.
    searchFrom_ = 0;
    return nullptr;
}

template <typename T> void AudioBufferPool<T>::returnAudioBuffer(const AudioBuffer<T>& buffer) noexcept {
    // A pooled view points at its slot's channel pointers, so the slot follows from the address.
    T** pointers = buffer.getWritePointer();
    T** first = channelPointers_.data();
    // std::less orders pointers into unrelated arrays consistently, which plain < does not
    // promise; a view from elsewhere can hold such a pointer.
    const std::less<T**> before;
    if (audioBuffers_.empty() || before(pointers, first) ||
        !before(pointers, first + channelPointers_.size()))
        return;
    const auto offset = static_cast<std::size_t>(pointers - first);
    // With two pointers per slot, offset 6 is slot 3, while offset 5 falls inside a slot and is
    // refused.
    if (offset % pointersPerSlot_ != 0)
        return;
    const std::size_t slot = offset / pointersPerSlot_;
    // The argument may be the very view destroyed here, so it must not be read after this line.
    audioBuffers_[slot].reset();
    // Only ever raised here: with the hint at 2, returning slot 5 moves it to 5 and returning slot
    // 1 leaves it.
    searchFrom_ = std::max(searchFrom_, slot);
}

template class AudioBufferPool<float>;
template class AudioBufferPool<short>;

} // namespace zentrova
