#pragma once

#include <cmath>
#include <cstdint>

namespace zentrova {

// The timeline position signal: what a timeline writes into its two-channel output buses and what
// players and triggers read back, one frame position per frame.
//
// Channel 0 carries the position as a float, which holds every whole number only up to 2^24
// frames (349.5 s at 48 kHz); channel 1 carries the exact remainder, position - (int64)(float)
// position, which is 0.0 below 2^24 and never larger than half a float step above. Reading
// channel 0 + channel 1 as 64-bit integers gives the exact position again.
//
// A transport that does not run writes NOT_RUNNING into channel 0 (and 0.0 into channel 1): a
// negative position, which readers treat as "play nothing".
//
// Any thread; plain arithmetic, no state.
class TimelinePosition {
public:
    TimelinePosition() = delete;

    static constexpr float NOT_RUNNING = -1.0f;

    // |positions| at and beyond this are not positions (NaN, infinity, nonsense on the input).
    static constexpr double LIMIT = 4611686018427387904.0;   // 2^62
    // A remainder is at most half a float step: 2^38 just below 2^62.
    static constexpr double REMAINDER_LIMIT = 1099511627776.0;   // 2^40

    static void write(int64_t position, float& channel0, float& channel1) noexcept {
        const float rounded = static_cast<float>(position);
        channel0 = rounded;
        channel1 = static_cast<float>(position - static_cast<int64_t>(rounded));
    }

    // Each channel truncated toward zero; a value that is not a number of frames within LIMIT (a
    // remainder within REMAINDER_LIMIT) reads as -1, not running. The result and any LIMIT-held
    // offset subtracted from it stay within 64 bits.
    static int64_t read(float channel0, float channel1) noexcept {
        if (!(std::fabs(channel0) < LIMIT) || !(std::fabs(channel1) < REMAINDER_LIMIT))
            return -1;
        return static_cast<int64_t>(channel0) + static_cast<int64_t>(channel1);
    }

    static int64_t read(float channel0) noexcept {
        return std::fabs(channel0) < LIMIT ? static_cast<int64_t>(channel0) : -1;
    }

    // A frame count or position computed in double precision (seconds x rate, bars x frames per
    // bar), truncated toward zero and held within +-LIMIT; NaN gives 0.
    static int64_t truncate(double frames) noexcept {
        if (!(frames == frames))
            return 0;
        if (frames >= LIMIT)
            return static_cast<int64_t>(LIMIT);
        if (frames <= -LIMIT)
            return -static_cast<int64_t>(LIMIT);
        return static_cast<int64_t>(frames);
    }
};

} // namespace zentrova
