#pragma once

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/graph/CallerBuses.h>

namespace zentrova {

// What the last block that ran the nodes saw of a caller with at most one bus each way. A block
// spends a good part of its fixed cost comparing the caller's formats with the negotiated ones and
// checking whether the caller's buffers may be lent; a caller usually hands the same buffers in
// the same formats block after block, and then one comparison of everything those two steps read
// (each bus's format, each buffer's rate, counts, layout, block pointer array and blocks) answers
// both: nothing to negotiate, and the lending of the last block stands.
//
// Only an answer worked out in full is remembered. The graph's BlockPlans owns the memo and
// forgets it with every change (the caller's buses, formats, structure). Buffers of more than
// kMaxLentChannels blocks are never remembered; such blocks take the full way. Audio thread;
// nothing here allocates.
class CallerBlockMemo {
public:
    // Either bus may be null (the caller has none that way).
    bool matches(const AudioBus* input, const AudioBus* output) const noexcept {
        return valid_ && input_.matches(input) && output_.matches(output);
    }
    void remember(const AudioBus* input, const AudioBus* output, CallerLending lending) noexcept {
        valid_ = input_.take(input) && output_.take(output);
        lending_ = lending;
    }
    void forget() noexcept { valid_ = false; }
    // The last block's lending; meaningful while matches() holds.
    CallerLending lending() const noexcept { return lending_; }

private:
    struct Seen {
        AudioBusFormat format;
        float* const* pointers = nullptr;
        const float* blocks[kMaxLentChannels] = {};
        unsigned sampleRate = 0;
        unsigned channels = 0;
        unsigned frames = 0;
        bool interleaved = false;
        bool bus = false;
        bool buffer = false;

        bool matches(const AudioBus* seen) const noexcept {
            if (seen == nullptr)
                return !bus;
            const AudioBuffer<float>* b = seen->getBuffer();
            if (!bus || seen->getFormat() != format || (b != nullptr) != buffer)
                return false;
            if (b == nullptr)
                return true;
            if (b->getWritePointer() != pointers || b->getSampleRate() != sampleRate ||
                b->getNumberOfChannels() != channels || b->getNumberOfFrames() != frames ||
                b->getIsInterleaved() != interleaved)
                return false;
            // Remembered only with every block pointer present and at most kMaxLentChannels of them.
            const unsigned count = interleaved ? 1u : channels;
            for (unsigned i = 0; i < count; ++i)
                if (pointers[i] != blocks[i])
                    return false;
            return true;
        }

        // False when the buffer cannot be remembered.
        bool take(const AudioBus* seen) noexcept {
            bus = seen != nullptr;
            buffer = false;
            if (!bus)
                return true;
            format = seen->getFormat();
            const AudioBuffer<float>* b = seen->getBuffer();
            buffer = b != nullptr;
            if (!buffer)
                return true;
            pointers = b->getWritePointer();
            sampleRate = b->getSampleRate();
            channels = b->getNumberOfChannels();
            frames = b->getNumberOfFrames();
            interleaved = b->getIsInterleaved();
            const unsigned count = interleaved ? 1u : channels;
            if (pointers == nullptr || count > kMaxLentChannels)
                return false;
            for (unsigned i = 0; i < count; ++i) {
                blocks[i] = pointers[i];
                if (blocks[i] == nullptr)
                    return false;
            }
            return true;
        }
    };
    Seen input_;
    Seen output_;
    CallerLending lending_;
    bool valid_ = false;
};

} // namespace zentrova
