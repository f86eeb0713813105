#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrova {

class AudioDownloader;

// Receives the bytes of a download, in order, on the loader's delivery thread.
class AudioDownloaderDelegate {
public:
    virtual ~AudioDownloaderDelegate() = default;
    // The view is valid during the call only.
    virtual void downloaderDidReceiveData(AudioDownloader& downloader, const uint8_t* data, size_t size) = 0;
};

} // namespace zentrova
