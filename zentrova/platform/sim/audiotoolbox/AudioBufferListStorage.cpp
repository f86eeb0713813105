/*
 * Builds a variable-length buffer list inside one raw byte allocation.
 */
#include <zentrova/platform/sim/audiotoolbox/AudioBufferListStorage.h>

#include <new>

namespace zentrova::sim {

AudioBufferListStorage::AudioBufferListStorage(uint32_t numberOfBuffers)
    : bytes_(new std::byte[audioBufferListSize(numberOfBuffers)]), capacity_(numberOfBuffers) {
    list_ = new (bytes_.get()) AudioBufferList();
    list_->mNumberBuffers = numberOfBuffers;
    // The list's own construction covers buffer 0, so for three buffers this makes 1 and 2.
    for (uint32_t i = 1; i < numberOfBuffers; ++i)
        new (&list_->mBuffers[i]) AudioBuffer();
}

} // namespace zentrova::sim
