/*
 * Hands audio blocks from one writer to its readers through three slots whose ownership moves by
 * atomic swaps. consume fills the writer's slot and its header, then exchanges it for the middle
 * one; produce takes the middle slot only when it is marked fresh, then copies it out.
 * setBusFormat changes the format for later writes and discards a waiting block. Naming and lookup
 * are passed to the registry, whose mutex the audio methods do not touch.
 */
#include <zentrova/nodes/Pipe.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/PipeRegistry.h>

#include <algorithm>

namespace zentrova {

namespace {

// The flag sits just above the two index bits: a mailbox word of 5 means slot 1 with an unread
// block, and 1 the same slot with nothing new.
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

} // namespace

// The writer starts with slot 0, the mailbox with 1 and the reader with 2, so each slot has
// exactly one owner, and the swaps keep it so. The slots take 3 * 2 * 48000 floats, 1,152,000
// bytes at 4 bytes each.
Pipe::Pipe(std::string name)
    : name_(std::move(name)), format_(packFormat(48000, 2)), mailbox_(1),
      held_(uint64_t(3) * MAX_NUMBER_OF_CHANNELS * MAX_NUMBER_OF_FRAMES * sizeof(float), "A pipe's blocks"),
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

// Every slot spans two channel pointers even when the block is mono, so slot 2 starts at pointer
// 4.
AudioBuffer<float> Pipe::slotView(uint32_t slot, uint32_t channels, uint32_t frames,
                                  uint32_t sampleRate) const noexcept {
    return AudioBuffer<float>(channels, frames, false, sampleRate,
                              storage_.getBuffers() + slot * MAX_NUMBER_OF_CHANNELS);
}

bool Pipe::setBusFormat(const AudioBusFormat& format) noexcept {
    if (!format.isSet())
        return true;
    const uint64_t wanted = packFormat(format.sampleRate, format.numberOfChannels);
    if (format_.load(std::memory_order_acquire) == wanted)
        return true;
    // Clearing only the flag leaves the index in place, so no slot changes owner.
    format_.store(wanted, std::memory_order_release);
    // A block written in the old format is not the block the new format's reader wants.
    mailbox_.fetch_and(~kFresh, std::memory_order_acq_rel);
    return true;
}

bool Pipe::consume(const AudioBus& input) noexcept {
    const AudioBuffer<float>* in = input.getBuffer();
    if (in == nullptr)
        return false;
    // Loaded once, so the channel count and the rate written with this block belong to the same
    // negotiation.
    const uint64_t format = format_.load(std::memory_order_acquire);
    const uint32_t channels = channelsOf(format);
    const uint32_t frames = in->getNumberOfFrames();
    if (channels < 1 || channels > MAX_NUMBER_OF_CHANNELS || frames > MAX_NUMBER_OF_FRAMES)
        return false;

    AudioBuffer<float> slot = slotView(writeSlot_, channels, frames, rateOf(format));
    const uint32_t copied = std::min(channels, in->getNumberOfChannels());
    for (uint32_t c = 0; c < copied; ++c)
        channels::copy(*in, c, slot, c);
    // The slot still holds an older block; a mono input in a stereo pipe would otherwise play
    // stale samples in channel 1.
    for (uint32_t c = copied; c < channels; ++c)
        channels::clear(slot, c);
    headers_[writeSlot_] = SlotHeader{frames, channels, rateOf(format)};

    // The header and samples must be complete before this exchange publishes them. From writer 0
    // and word 1, the word becomes 4 and the writer gets slot 1; a second write before any read
    // stores 5 and gets slot 0 back, dropping the unread block.
    const uint32_t previous = mailbox_.exchange(writeSlot_ | kFresh, std::memory_order_acq_rel);
    writeSlot_ = previous & kIndexMask;
    return true;
}

bool Pipe::produce(AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return false;
    bool idle = false;
    // The strong form matters: a spurious failure would make a lone reader miss a waiting block.
    if (!reading_.compare_exchange_strong(idle, true, std::memory_order_acquire))
        return false;

    uint32_t word = mailbox_.load(std::memory_order_acquire);
    for (;;) {
        if ((word & kFresh) == 0) {
            reading_.store(false, std::memory_order_release);
            return false;
        }
        // Storing the reader's index without the flag marks the block as taken. On failure word
        // holds the current value, and the loop tests it again because the writer may have
        // published or setBusFormat may have cleared the flag meanwhile.
        if (mailbox_.compare_exchange_weak(word, readSlot_, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    readSlot_ = word & kIndexMask;

    // The block is described by its own header, as format_ may have changed since it was written.
    const SlotHeader block = headers_[readSlot_];
    const AudioBuffer<float> slot = slotView(readSlot_, block.channels, block.frames, block.sampleRate);
    const uint32_t copied = std::min(block.channels, out->getNumberOfChannels());
    for (uint32_t c = 0; c < copied; ++c)
        channels::copy(slot, c, *out, c);
    for (uint32_t c = copied; c < out->getNumberOfChannels(); ++c)
        channels::clear(*out, c);
    out->setSampleRate(block.sampleRate);

    // Released only after the copy: another reader could otherwise swap this slot back to the
    // writer while it is still being read.
    reading_.store(false, std::memory_order_release);
    return true;
}

} // namespace zentrova
