/*
 * Keeps a linked list of copied buffers that one thread appends to while another plays through it.
 * enqueue checks the format, copies the samples and links the copy at the tail; read walks the
 * links, writing samples until the request is met or the list runs out. The two sides meet only in
 * the links, the items behind them and two running frame totals, which isFinished compares.
 */
#include <zentrova/media/AudioPlayerBufferQueueSource.h>

#include <zentrova/core/Logger.h>

#include <algorithm>
#include <limits>

namespace zentrova {

// The view is built on pointers into data, so data has to stay declared before view in the struct:
// members initialise in declaration order.
AudioPlayerBufferQueueSource::QueueItem::QueueItem(const AudioBuffer<float>& source)
    : data(source.getNumberOfChannels(), source.getNumberOfFrames()),
      view(source.getNumberOfChannels(), source.getNumberOfFrames(), source.getIsInterleaved(),
           source.getSampleRate(), data.getBuffers()) {
    view.copyFrom(source);
}

AudioPlayerBufferQueueSource::AudioPlayerBufferQueueSource(unsigned sampleRate, unsigned numberOfChannels)
    : sampleRate_(sampleRate), numberOfChannels_(numberOfChannels) {
    Logger::trace("[AudioPlayerBufferQueueSource] Created.");
}

AudioPlayerBufferQueueSource::~AudioPlayerBufferQueueSource() {
    Logger::trace("[AudioPlayerBufferQueueSource] Destroyed.");
    // Each link is fetched before its item is deleted. Neither enqueue nor read may still be
    // running, as both keep plain pointers into the list.
    QueueItem* item = first_.load();
    while (item != nullptr) {
        QueueItem* next = item->next.load();
        delete item;
        item = next;
    }
}

bool AudioPlayerBufferQueueSource::enqueue(AudioBuffer<float> buffer) {
    Logger::trace("[AudioPlayerBufferQueueSource] Enqueueing audio buffer.");
    if (buffer.getNumberOfChannels() != numberOfChannels_) {
        Logger::error("[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's number of "
                      "channels does not match the audio player source.");
        return false;
    }
    if (buffer.getSampleRate() != sampleRate_) {
        Logger::error("[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's sample rate "
                      "does not match the audio player source.");
        return false;
    }
    // An empty buffer adds nothing to play; keeping no item for it spares the reader a step.
    if (buffer.getNumberOfFrames() == 0 || numberOfChannels_ == 0)
        return true;
    auto* item = new QueueItem(buffer);
    framesQueued_.fetch_add(buffer.getNumberOfFrames());
    // The item is complete before its link is published: the reader trusts everything behind it.
    if (last_ == nullptr)
        first_.store(item, std::memory_order_release);
    else
        last_->next.store(item, std::memory_order_release);
    last_ = item;
    return true;
}

unsigned AudioPlayerBufferQueueSource::getNumberOfFrames() {
    return static_cast<unsigned>(std::min<uint64_t>(framesQueued_.load(), std::numeric_limits<uint32_t>::max()));
}

bool AudioPlayerBufferQueueSource::isFinished() {
    return framesRead_.load() >= framesQueued_.load();
}

double AudioPlayerBufferQueueSource::getDuration() {
    // Inherits the 32-bit cap: at 48000 Hz the result stops growing at about 89478 seconds.
    return sampleRate_ == 0 ? 0.0 : static_cast<double>(getNumberOfFrames()) / sampleRate_;
}

unsigned AudioPlayerBufferQueueSource::read(float* output, unsigned numberOfFrames) noexcept {
    if (numberOfFrames == 0)
        return 0;
    if (current_ == nullptr) {
        current_ = first_.load(std::memory_order_acquire);
        readIndex_ = 0;
        if (current_ == nullptr)
            return 0;
    }
    unsigned written = 0;
    while (written < numberOfFrames) {
        const unsigned itemFrames = current_->view.getNumberOfFrames();
        if (readIndex_ >= itemFrames) {
            // A used-up last item stays current, because a later buffer is reached through its
            // link. Resetting to null here would make the next call start again from the first
            // item.
            QueueItem* next = current_->next.load(std::memory_order_acquire);
            if (next == nullptr)
                break;
            current_ = next;
            readIndex_ = 0;
            continue;
        }
        // Asked for 512 frames with items of 300 and 400 queued, the passes copy 300, then 212,
        // leaving readIndex_ at 212 for the next call.
        const unsigned n = std::min(numberOfFrames - written, itemFrames - readIndex_);
        const AudioBuffer<float>& view = current_->view;
        for (unsigned i = 0; i < n; ++i)
            output[written + i] = view.getSample(0, readIndex_ + i);
        written += n;
        readIndex_ += n;
    }
    framesRead_.fetch_add(written);
    return written;
}

} // namespace zentrova
