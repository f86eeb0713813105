#pragma once

namespace zentrova {

// Receives the ducking level of a DuckingManager as an amount in [0, 1] (level / -48 dB), on the
// thread that advances the manager, synchronously.
class DuckingManagerDelegate {
public:
    virtual ~DuckingManagerDelegate() = default;

    // The level in force changed in this block.
    virtual void duckingAmountChanged(float amount) = 0;
    // The changed level is the one requested in this block, or 0 (a release has finished).
    virtual void duckingTargetReached(float amount) = 0;
};

} // namespace zentrova
