/*
 * Keeps a planar copy of each block it consumes and then calls back so the application can read
 * it. Negotiation decides whether there is a copy at all: it makes or reuses the storage within
 * the audio budget and lays a view of the negotiated shape over it. An empty view is what tells
 * consume to do nothing.
 */
#include <zentrova/nodes/TapAudioNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ChannelOps.h>

#include <cstdint>
#include <string>

namespace zentrova {

TapAudioNode::TapAudioNode() = default;

TapAudioNode::~TapAudioNode() = default;

void TapAudioNode::setCallback(std::function<void()> callback) {
    callback_ = std::move(callback);
}

// Null also after a negotiation with an empty format or one whose storage was refused.
const AudioBuffer<float>* TapAudioNode::getTappedBuffer() const noexcept {
    return tappedBuffer_ ? &*tappedBuffer_ : nullptr;
}

bool TapAudioNode::setBusFormat(AudioBusFormat& input) {
    // An empty format gives up storage and budget. The view goes first because it points into the
    // storage.
    if (input.numberOfChannels == 0 || input.numberOfFrames == 0) {
        tappedBuffer_.reset();
        tappedData_.reset();
        (void)heldCopy_.tryResize(0);
        return true;
    }
    // Each dimension must fit by itself: storage for 2 channels of 1024 frames does not serve 4
    // channels of 256, though that is fewer samples.
    const bool fits = tappedData_ && tappedData_->getMaxNumberOfChannels() >= input.numberOfChannels &&
                      tappedData_->getMaxNumberOfFrames() >= input.numberOfFrames;
    if (!fits) {
        // The old storage goes before the new one is made: one copy storage at a time.
        tappedBuffer_.reset();
        tappedData_.reset();
        (void)heldCopy_.tryResize(0);
        // Counted in 64 bits; 2 channels of 512 frames take 4096 bytes with 4-byte floats.
        const uint64_t bytes = uint64_t(input.numberOfChannels) * input.numberOfFrames * sizeof(float);
        if (!heldCopy_.tryResize(bytes)) {
            // The graph goes on; only this tap has nothing to show.
            if (refusalLog_.shouldLog()) {
                // Building the message can throw, and a lost log line must not fail the
                // negotiation.
                try {
                    Logger::error("[TapAudioNode] " +
                                  ResourceLimits::refusal("A tap's copy of " + std::to_string(input.numberOfChannels) +
                                                              " channels and " + std::to_string(input.numberOfFrames) +
                                                              " frames: " +
                                                              std::to_string(ResourceLimits::bufferedAudioBytesHeld() +
                                                                             bytes) +
                                                              " bytes of audio held in memory",
                                                          std::to_string(ResourceLimits::get().maxBufferedAudioBytes) +
                                                              " bytes",
                                                          "maxBufferedAudioBytes") +
                                  "; the tap calls back no blocks");
                } catch (...) {
                }
            }
            return true;
        }
        refusalLog_.reset();
        tappedData_ =
            std::make_unique<buffer::AudioData<float>>(input.numberOfChannels, input.numberOfFrames);
    }
    // The view takes the negotiated shape even when larger storage is reused.
    tappedBuffer_.emplace(input.numberOfChannels, input.numberOfFrames, false, input.sampleRate,
                          tappedData_->getBuffers());
    return true;
}

bool TapAudioNode::consume(AudioBus& input) noexcept {
    if (!tappedBuffer_)
        return true;
    AudioBuffer<float>& tapped = *tappedBuffer_;
    if (const AudioBuffer<float>* in = input.getBuffer()) {
        // A mono block in a stereo tap fills channel 0 and silences channel 1; input channels
        // beyond the tap's are skipped.
        for (unsigned c = 0; c < tapped.getNumberOfChannels(); ++c) {
            if (c < in->getNumberOfChannels())
                channels::copy(*in, c, tapped, c);
            else
                channels::clear(tapped, c);
        }
        tapped.setSampleRate(in->getSampleRate());
    } else {
        tapped.clear();
    }
    if (callback_) {
        // consume is noexcept, so an escaping exception would end the program.
        try {
            callback_();
        } catch (...) {
        }
    }
    return true;
}

} // namespace zentrova
