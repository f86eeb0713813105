#pragma once

#include <zentrova/media/stream/AudioDownloaderDelegate.h>

#include <memory>
#include <mutex>
#include <string>

namespace zentrova {

class UrlStreamLoader;

// One streaming download at a time over the platform's URL loader, whose delivery thread hands
// every received block to the delegate. Only 2xx and "ICY 200" responses stream: another status
// ends the download with "HTTP status <code>", so an error page never reaches the parser.
//
// Control threads: download and cancel (serialised here). Delivery thread: the delegate calls.
class AudioDownloader {
public:
    AudioDownloader();
    // Cancels the running download and waits for the delivery thread to end.
    ~AudioDownloader();
    AudioDownloader(const AudioDownloader&) = delete;
    AudioDownloader& operator=(const AudioDownloader&) = delete;

    void setDelegate(std::weak_ptr<AudioDownloaderDelegate> delegate);

    // Cancels a running download first, so two downloads never feed one parser. False (logged) for
    // a text that is not an http or https URL; nothing starts then.
    bool download(const std::string& url);
    // When it returns, no byte of the cancelled download reaches the delegate any more.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace zentrova
