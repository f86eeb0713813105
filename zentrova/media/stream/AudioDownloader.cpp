/*
 * Starts HTTP streams and forwards their blocks to a weakly held delegate. The first valid
 * download creates the loader; later ones reuse it and replace the task, under one mutex shared
 * with cancel and setDelegate. The delegate is captured when a download starts, so it must be set
 * beforehand.
 */
#include <zentrova/media/stream/AudioDownloader.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/NetworkPolicy.h>
#include <zentrova/core/UrlRedaction.h>
#include <zentrova/platform/linux/HttpUrl.h>
#include <zentrova/platform/linux/UrlStreamLoader.h>

namespace zentrova {

struct AudioDownloader::State {
    std::mutex mutex;  // control threads: the loader, the task and the delegate
    std::unique_ptr<UrlStreamLoader> loader;
    std::shared_ptr<UrlStreamLoader::Task> task;
    std::weak_ptr<AudioDownloaderDelegate> delegate;
};

AudioDownloader::AudioDownloader() : state_(std::make_shared<State>()) {}

AudioDownloader::~AudioDownloader() {
    // Called before locking, because cancel takes the same non-recursive mutex. The loader then
    // goes while this object still exists, as the data handler holds a raw pointer to it.
    cancel();
    std::lock_guard lock(state_->mutex);
    state_->loader.reset();
}

void AudioDownloader::setDelegate(std::weak_ptr<AudioDownloaderDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

bool AudioDownloader::download(const std::string& url) {
    Logger::debug("AudioFileDownloader download: " + redactUrlSecrets(url));
    // Tested before the running task is touched, so a refused URL leaves the current download
    // streaming.
    if (!HttpUrl::parse(url)) {
        Logger::error("AudioFileDownloader download: not an http or https URL: " + redactUrlSecrets(url));
        return false;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->task)
        state_->task->cancel();
    if (!state_->loader)
    {
        // Read at every hop: a URL a peer gave may not reach this machine or its link unless the
        // process's network policy allows that host.
        UrlStreamLoader::Options options;
        options.endpointCheck = &NetworkPolicy::fetchRefusal;
        state_->loader = std::make_unique<UrlStreamLoader>(std::move(options));
    }

    UrlStreamLoader::Handlers handlers;
    handlers.onResponse = &UrlStreamLoader::acceptSuccessOnly;
    // The weak pointer is copied, so a later setDelegate affects only the next download. Locking
    // it keeps the receiver alive during the call; once it has expired, blocks are dropped.
    handlers.onData = [delegate = state_->delegate, self = this](const uint8_t* data, size_t size) {
        if (auto receiver = delegate.lock())
            receiver->downloaderDidReceiveData(*self, data, size);
    };
    // The end of a stream is only logged: the delegate is not told, and the task stays stored
    // until the next download or cancel.
    handlers.onComplete = [](const std::optional<std::string>& error) {
        if (error)
            Logger::debug("URLSession task error: " + *error);
        else
            Logger::debug("URLSession task complete");
    };
    UrlRequest request;
    request.url = url;
    state_->task = state_->loader->start(std::move(request), std::move(handlers));
    return true;
}

void AudioDownloader::cancel() {
    std::lock_guard lock(state_->mutex);
    if (state_->task) {
        state_->task->cancel();
        state_->task.reset();
    }
}

} // namespace zentrova
