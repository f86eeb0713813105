#include <zentrova/nodes/Pipe.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/nodes/PipeRegistry.h>

#include <algorithm>
#include <cstring>

namespace zentrova {

namespace {

constexpr uint32_t kFresh = 4;
constexpr uint32_t kIndexMask = 3;

constexpr uint64_t packFormat(uint32_t sampleRate, uint32_t channels) noexcept {
    return (static_cast<uint64_t>(sampleRate) << 32) | channels;
}

uint32_t channelsOf(uint64_t format) noexcept {
    return static_cast<uint32_t>(format & 0xffffffffu);
}

uint32_t rateOf(uint64_t format) noexcept {
    return static_cast<uint32_t>(format >> 32);
}

// Copies `frames` samples of one channel of a planar or interleaved buffer into a plain array.
void readChannel(const AudioBuffer<float>& from, unsigned channel, float* to, unsigned frames) noexcept {
    if (!from.getIsInterleaved()) {
        std::memcpy(to, from.getReadPointer(channel), frames * sizeof(float));
        return;
    }
    for (unsigned f = 0; f < frames; ++f)
        to[f] = from.getSample(channel, f);
}

// The other way round.
void writeChannel(const float* from, AudioBuffer<float>& to, unsigned channel, unsigned frames) noexcept {
    if (!to.getIsInterleaved()) {
        std::memcpy(to.getWritePointer(channel), from, frames * sizeof(float));
        return;
    }
    for (unsigned f = 0; f < frames; ++f)
        to.setSample(channel, f, from[f]);
}

// Zero-fills frames [from, to) of one channel.
void zeroChannel(AudioBuffer<float>& buffer, unsigned channel, unsigned from, unsigned to) noexcept {
    if (!buffer.getIsInterleaved()) {
        std::fill(buffer.getWritePointer(channel) + from, buffer.getWritePointer(channel) + to, 0.0f);
        return;
    }
    for (unsigned f = from; f < to; ++f)
        buffer.setSample(channel, f, 0.0f);
}

} // namespace

Pipe::Pipe(std::string name)
    : name_(std::move(name)), format_(packFormat(48000, 2)), mailbox_(1),
      storage_(3 * MAX_NUMBER_OF_CHANNELS, MAX_NUMBER_OF_FRAMES) {}

Pipe::~Pipe() = default;

std::string Pipe::getNextPipeID() {
    return PipeRegistry::getInstance().getNextPipeID();
}

Pipe* Pipe::getPipeByID(const std::string& id) {
    return PipeRegistry::getInstance().findPipe(id);
}

std::string Pipe::getName() const {
    return PipeRegistry::getInstance().getName(*this);
}

bool Pipe::setName(const std::string& newName) {
    return PipeRegistry::getInstance().rename(*this, newName) != PipeRegistry::Rename::Taken;
}

uint32_t Pipe::getSampleRate() const noexcept {
    return rateOf(format_.load(std::memory_order_acquire));
}

uint32_t Pipe::getNumberOfChannels() const noexcept {
    return channelsOf(format_.load(std::memory_order_acquire));
}

bool Pipe::hasBlock() const noexcept {
    return (mailbox_.load(std::memory_order_acquire) & kFresh) != 0;
}

float* Pipe::slotChannel(uint32_t slot, uint32_t channel) const noexcept {
    return storage_.getBuffers()[slot * MAX_NUMBER_OF_CHANNELS + channel];
}

bool Pipe::setBusFormat(const AudioBusFormat& format) noexcept {
    if (!format.isSet())
        return true;
    const uint64_t wanted = packFormat(format.sampleRate, format.numberOfChannels);
    if (format_.load(std::memory_order_acquire) == wanted)
        return true;
    format_.store(wanted, std::memory_order_release);
    // A block written in the old format is not the block the new format's reader wants.
    mailbox_.fetch_and(~kFresh, std::memory_order_acq_rel);
    return true;
}

bool Pipe::consume(const AudioBus& input) noexcept {
    const AudioBuffer<float>* in = input.getBuffer();
    if (in == nullptr)
        return false;
    const uint64_t format = format_.load(std::memory_order_acquire);
    const uint32_t channels = channelsOf(format);
    const uint32_t frames = in->getNumberOfFrames();
    if (channels < 1 || channels > MAX_NUMBER_OF_CHANNELS || frames > MAX_NUMBER_OF_FRAMES)
        return false;

    const uint32_t copied = std::min(channels, in->getNumberOfChannels());
    for (uint32_t c = 0; c < copied; ++c)
        readChannel(*in, c, slotChannel(writeSlot_, c), frames);
    for (uint32_t c = copied; c < channels; ++c)
        std::fill_n(slotChannel(writeSlot_, c), frames, 0.0f);
    headers_[writeSlot_] = SlotHeader{frames, channels, rateOf(format)};

    const uint32_t previous = mailbox_.exchange(writeSlot_ | kFresh, std::memory_order_acq_rel);
    writeSlot_ = previous & kIndexMask;
    return true;
}

bool Pipe::produce(AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return false;
    bool idle = false;
    if (!reading_.compare_exchange_strong(idle, true, std::memory_order_acquire))
        return false;

    uint32_t word = mailbox_.load(std::memory_order_acquire);
    for (;;) {
        if ((word & kFresh) == 0) {
            reading_.store(false, std::memory_order_release);
            return false;
        }
        if (mailbox_.compare_exchange_weak(word, readSlot_, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    readSlot_ = word & kIndexMask;

    const SlotHeader block = headers_[readSlot_];
    const uint32_t outFrames = out->getNumberOfFrames();
    const uint32_t frames = std::min(block.frames, outFrames);
    const uint32_t copied = std::min(block.channels, out->getNumberOfChannels());
    for (uint32_t c = 0; c < copied; ++c) {
        writeChannel(slotChannel(readSlot_, c), *out, c, frames);
        zeroChannel(*out, c, frames, outFrames);
    }
    for (uint32_t c = copied; c < out->getNumberOfChannels(); ++c)
        zeroChannel(*out, c, 0, outFrames);
    out->setSampleRate(block.sampleRate);

    reading_.store(false, std::memory_order_release);
    return true;
}

} // namespace zentrova
