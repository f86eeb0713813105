#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace zentrova {

// Gathers samples handed over in pieces of any size into chunks of one fixed size, so an encoder
// is fed exactly the chunks one piece of the whole would have given it (and writes the same bytes).
template <std::size_t ChunkSamples>
class SampleChunker {
public:
    // Calls encode(samples, ChunkSamples) for every whole chunk and keeps the rest for the next
    // call; false as soon as encode fails.
    template <typename Encode>
    bool add(const short* samples, std::size_t count, Encode&& encode) {
        if (pendingCount_ != 0) {
            const std::size_t n = std::min(count, ChunkSamples - pendingCount_);
            std::copy(samples, samples + n, pending_.data() + pendingCount_);
            pendingCount_ += n;
            samples += n;
            count -= n;
            if (pendingCount_ < ChunkSamples)
                return true;
            pendingCount_ = 0;
            if (!encode(pending_.data(), ChunkSamples))
                return false;
        }
        for (; count >= ChunkSamples; samples += ChunkSamples, count -= ChunkSamples)
            if (!encode(samples, ChunkSamples))
                return false;
        std::copy(samples, samples + count, pending_.data());
        pendingCount_ = count;
        return true;
    }

    // Hands the last, shorter chunk (if any) to encode.
    template <typename Encode>
    bool flush(Encode&& encode) {
        return pendingCount_ == 0 || encode(pending_.data(), std::exchange(pendingCount_, 0));
    }

private:
    std::array<short, ChunkSamples> pending_{};
    std::size_t pendingCount_ = 0;
};

} // namespace zentrova
