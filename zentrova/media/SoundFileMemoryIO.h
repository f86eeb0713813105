#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrova {

// A file image in memory that libsndfile reads or writes through its virtual I/O, so the WAV codecs
// can work on byte vectors without touching the disk.
//
// The read form views the caller's bytes (which must outlive every handle opened on it); the write
// form owns a growing image that takeBytes() hands over once the handle is closed. One thread at
// a time; the object must outlive the SNDFILE opened on it.
class SoundFileMemoryIO {
public:
    // Read-only view of size bytes at data.
    SoundFileMemoryIO(const uint8_t* data, size_t size);
    // Empty writable image.
    SoundFileMemoryIO();
    SoundFileMemoryIO(const SoundFileMemoryIO&) = delete;
    SoundFileMemoryIO& operator=(const SoundFileMemoryIO&) = delete;

    // sf_open_virtual over this image; null on failure (sf_strerror(nullptr) says why).
    SNDFILE* open(int mode, SF_INFO* info);

    // The bytes written so far; the image is empty afterwards.
    std::vector<uint8_t> takeBytes();

private:
    static sf_count_t getLength(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* destination, sf_count_t count, void* self);
    static sf_count_t write(const void* source, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    const uint8_t* readData_ = nullptr;
    size_t readSize_ = 0;
    std::vector<uint8_t> written_;
    bool writable_ = false;
    size_t position_ = 0;
};

} // namespace zentrova
