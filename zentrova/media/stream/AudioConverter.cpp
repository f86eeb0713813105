/*
 * Queues compressed packets and turns them into PCM on demand. addPacket fills the queue and
 * raises the buffered flag; convert has the platform converter pull packets through
 * readerConverterCallback, which lowers the flag once the queue runs dry. A reset travels as a
 * flag that convert consumes before it decodes.
 */
#include <zentrova/media/stream/AudioConverter.h>

#include <cmath>

namespace zentrova {

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioStreamDescription& source, const AudioFormat& target) {
    // Both values are divisors later on. The negated comparison also refuses NaN, which a test for
    // <= 0.0 would let through.
    if (source.framesPerPacket == 0 || !(source.sampleRate > 0.0))
        return nullptr;
    auto platform = PacketToPcmConverter::create(source, target, source.framesPerPacket);
    if (!platform)
        return nullptr;
    return std::unique_ptr<AudioConverter>(new AudioConverter(source, target, std::move(platform)));
}

// Member order matters: secondsPerPacket_ must be set before the two sizes derived from it. With
// 1152 frames at 44100 Hz a packet lasts about 0.0261 s, so bufferedPackets_ is 38 and the queue
// gets ceil(1148.44) + 1 = 1150 packets.
AudioConverter::AudioConverter(const AudioStreamDescription& source, const AudioFormat& target,
                               std::unique_ptr<PacketToPcmConverter> converter)
    : converter_(std::move(converter)), sourceFormat_(source), targetFormat_(target),
      secondsPerPacket_(source.framesPerPacket / source.sampleRate),
      bufferedPackets_(static_cast<size_t>(1.0 / secondsPerPacket_)),
      parsedPackets_(static_cast<size_t>(std::ceil(kMaxQueuedSeconds / secondsPerPacket_)) + 1,
                     kMaxQueuedBytes),
      pcm_(source.framesPerPacket, 2) {}

void AudioConverter::addPacket(const uint8_t* packet, size_t size) {
    // Counted before the push, so with a threshold of 38 the flag rises on the 39th waiting
    // packet.
    const size_t before = parsedPackets_.size();
    parsedPackets_.push(packet, size);
    if (!isBuffered_.load(std::memory_order_relaxed) && before >= bufferedPackets_)
        isBuffered_.store(true, std::memory_order_release);
    prepareDecoders();
}

void AudioConverter::prepareDecoders() {
    converter_->prepareDecoders();
}

size_t AudioConverter::getQueuedPacketCount() const {
    return parsedPackets_.size();
}

void AudioConverter::reset() noexcept {
    isBuffered_.store(false, std::memory_order_release);
    parsedPackets_.clear();
    // Set last, so a convert that sees the request also sees the queue emptied before it.
    resetRequested_.store(true, std::memory_order_release);
}

int AudioConverter::readerConverterCallback(void* context, const uint8_t** packet, size_t* size) {
    auto* self = static_cast<AudioConverter*>(context);
    const size_t taken = self->parsedPackets_.pop(self->currentPacket_.data());
    if (taken == 0) {
        // Nothing now: buffer a second again before the next conversion.
        self->isBuffered_.store(false, std::memory_order_release);
        return 1;
    }
    *packet = self->currentPacket_.data();
    *size = taken;
    return 0;
}

const PcmBuffer* AudioConverter::convert(uint32_t frames) noexcept {
    if (resetRequested_.exchange(false, std::memory_order_acq_rel))
        converter_->reset();
    if (converter_->fill(pcm_, frames, &readerConverterCallback, this) != 0) {
        conversionErrors_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return &pcm_;
}

bool AudioConverter::updateTargetFormat(const AudioFormat& target, bool flushPackets) noexcept {
    if (flushPackets) {
        isBuffered_.store(false, std::memory_order_release);
        parsedPackets_.clear();
    }
    resetRequested_.store(false, std::memory_order_relaxed);
    // The target is recorded only once accepted, so getTargetSampleRate keeps the rate in force; a
    // flush already done is not undone by a refusal.
    if (!converter_->setTarget(target))
        return false;
    targetFormat_ = target;
    return true;
}

} // namespace zentrova
