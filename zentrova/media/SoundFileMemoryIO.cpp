/*
 * Serves libsndfile's virtual I/O callbacks from memory. open hands over the callback table with
 * the object itself as user data, and each callback casts that pointer back. The callbacks share
 * one position, while writable_ decides whether the caller's bytes or the owned vector stand
 * behind them. The position may lie past the end: a read there returns 0, and a write first grows
 * the image to reach it.
 */
#include <zentrova/media/SoundFileMemoryIO.h>

#include <cstring>
#include <limits>
#include <new>

namespace zentrova {

SoundFileMemoryIO::SoundFileMemoryIO(const uint8_t* data, size_t size) : readData_(data), readSize_(size) {}

SoundFileMemoryIO::SoundFileMemoryIO() : writable_(true) {}

SNDFILE* SoundFileMemoryIO::open(int mode, SF_INFO* info) {
    // The table holds nothing of any one object, so a single static copy serves every handle;
    // `this` tells them apart.
    static SF_VIRTUAL_IO io = {&getLength, &seek, &read, &write, &tell};
    return sf_open_virtual(&io, mode, info, this);
}

std::vector<uint8_t> SoundFileMemoryIO::takeBytes() {
    // Goes back to 0 with the image, or a later write would start with a gap as long as the old
    // position.
    position_ = 0;
    return std::move(written_);
}

sf_count_t SoundFileMemoryIO::getLength(void* self) {
    auto* io = static_cast<SoundFileMemoryIO*>(self);
    return static_cast<sf_count_t>(io->writable_ ? io->written_.size() : io->readSize_);
}

sf_count_t SoundFileMemoryIO::seek(sf_count_t offset, int whence, void* self) {
    auto* io = static_cast<SoundFileMemoryIO*>(self);
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<sf_count_t>(io->position_); break;
    case SEEK_END: base = getLength(self); break;
    default: return -1;
    }
    // A header may hold any offset: refuse overflow and negative targets instead of wrapping.
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0)
        return -1;
    // A target past the end is accepted: with 100 bytes, SEEK_END and offset 20 give 120, and the
    // size stays 100 until a write.
    io->position_ = static_cast<size_t>(base + offset);
    return static_cast<sf_count_t>(io->position_);
}

sf_count_t SoundFileMemoryIO::read(void* destination, sf_count_t count, void* self) {
    auto* io = static_cast<SoundFileMemoryIO*>(self);
    const uint8_t* data = io->writable_ ? io->written_.data() : io->readData_;
    size_t size = io->writable_ ? io->written_.size() : io->readSize_;
    if (count <= 0 || io->position_ >= size)
        return 0;
    // position_ is below size here, so the subtraction cannot wrap. With 10 bytes left, a count of
    // 64 copies 10.
    size_t n = std::min(static_cast<size_t>(count), size - io->position_);
    std::memcpy(destination, data + io->position_, n);
    io->position_ += n;
    return static_cast<sf_count_t>(n);
}

sf_count_t SoundFileMemoryIO::write(const void* source, sf_count_t count, void* self) {
    auto* io = static_cast<SoundFileMemoryIO*>(self);
    if (!io->writable_ || count <= 0)
        return 0;
    size_t n = static_cast<size_t>(count);
    // Rewriting inside the image keeps its size. With 44 bytes, position 50 and 10 to write, it
    // grows to 60 and bytes 44 to 49 are zero.
    try {
        // libsndfile seeks back to rewrite the header and may seek past the end before writing.
        if (io->written_.size() < io->position_ + n)
            io->written_.resize(io->position_ + n);
    } catch (const std::exception&) {
        return 0;   // a short write: libsndfile reports the failure to its caller
    }
    std::memcpy(io->written_.data() + io->position_, source, n);
    io->position_ += n;
    return count;
}

sf_count_t SoundFileMemoryIO::tell(void* self) {
    return static_cast<sf_count_t>(static_cast<SoundFileMemoryIO*>(self)->position_);
}

} // namespace zentrova
