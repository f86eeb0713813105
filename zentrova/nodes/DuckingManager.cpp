/*
 * Runs a per-block state machine from triggers to a ducking level. process calls
 * calculateDuckingAmount, which collects the deepest pending request through checkDuckingAmount,
 * then attacks, holds or releases and tells the delegate about a changed level; process hands that
 * level to the compressor. Levels are in dB at or below 0, so a smaller number means deeper
 * ducking. Triggers must be set before the block's call, which consumes them.
 */
#include <zentrova/nodes/DuckingManager.h>

#include <zentrova/core/Logger.h>
#include <zentrova/nodes/DuckingCompressor.h>
#include <zentrova/nodes/DuckingManagerDelegate.h>

#include <cmath>
#include <limits>

namespace zentrova {

namespace {

constexpr float kFullDuckingDb = -48.0f;

// Hold blocks: nearest whole number, halves away from zero, held to the 32-bit range; NaN gives 0.
int32_t holdBlocks(float blocks) noexcept {
    const float rounded = std::round(blocks);
    // False only for NaN, which must not reach the integer cast.
    if (!(rounded == rounded))
        return 0;
    // The bound is 2^31 because a float cannot hold 2147483647 exactly; casting a value at or
    // above it would be undefined.
    if (rounded >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

} // namespace

DuckingManager::~DuckingManager() = default;

void DuckingManager::setNumberOfDuckingSignals(unsigned n) {
    // Every flag is replaced, so triggers still pending are dropped even when the count stays the
    // same.
    duckingSignalTriggers_.assign(n, false);
}

unsigned DuckingManager::getDuckingSignalCount() const {
    return static_cast<unsigned>(duckingSignalTriggers_.size());
}

void DuckingManager::setDuckingAmount(float amount, unsigned signalIndex) {
    Logger::debug("Setting ducking amount to: " + std::to_string(amount) +
                  " for signal index: " + std::to_string(signalIndex));
    if (!(amount >= 0.0f && amount <= 1.0f)) {
        Logger::error("New ducking amount is out of range (0,1) for signal index: " +
                      std::to_string(signalIndex));
        return;
    }
    // An amount of 0.5 is stored as -24 dB, and getDuckingAmount divides by -48 to return 0.5.
    duckingAmounts_[signalIndex] = amount * kFullDuckingDb;
}

float DuckingManager::getDuckingAmount(unsigned signalIndex) const {
    const auto found = duckingAmounts_.find(signalIndex);
    return found == duckingAmounts_.end() ? 1.0f : getLinearValueFromDbScale(found->second);
}

void DuckingManager::triggerDucking(unsigned signalIndex) {
    // An index past the flags would write outside them.
    if (signalIndex < duckingSignalTriggers_.size())
        duckingSignalTriggers_[signalIndex] = true;
}

void DuckingManager::setNumSecondsToHoldDucking(float seconds) {
    if (!std::isfinite(seconds)) {
        Logger::error("Hold time for ducking must be a finite number of seconds: " + std::to_string(seconds));
        return;
    }
    numSecondsToHoldDucking_ = seconds;
}

void DuckingManager::setDuckReleaseAmount(float dB) {
    if (!std::isfinite(dB)) {
        Logger::error("Ducking release amount must be a finite number of dB: " + std::to_string(dB));
        return;
    }
    duckReleaseAmount_ = dB;
    Logger::debug("Setting duckReleaseAmount to: " + std::to_string(dB));
}

float DuckingManager::checkDuckingAmount() {
    if (duckingSignalTriggers_.empty())
        return 0.0f;
    float level = 0.0f;
    for (unsigned i = 0; i < duckingSignalTriggers_.size(); ++i) {
        if (!duckingSignalTriggers_[i])
            continue;
        const auto found = duckingAmounts_.find(i);
        const float signalLevel = found == duckingAmounts_.end() ? kFullDuckingDb : found->second;
        level = signalLevel < level ? signalLevel : level;
    }
    // A trigger lasts for one check. Calling this method separately takes the requests away from
    // the next calculateDuckingAmount.
    duckingSignalTriggers_.assign(duckingSignalTriggers_.size(), false);
    return level;
}

float DuckingManager::calculateDuckingAmount(unsigned sampleRate, unsigned frames) {
    float current = currentDuckingAmount_;
    previousDuckingAmount_ = current;
    const float target = checkDuckingAmount();

    // Taken when the request is at least as deep as the current level, and also at rest, where
    // both are 0.
    if (current >= target) {
        // At 48000 Hz, 2 seconds and 512 frames, 187.5 blocks round to 188. The test for 0 frames
        // avoids a division by zero.
        const int32_t hold = frames == 0 ? 0
                                         : holdBlocks(static_cast<float>(sampleRate) *
                                                      numSecondsToHoldDucking_ / static_cast<float>(frames));
        if (current != 0.0f) {
            duckHoldBuffers_ = hold;
            current = target;
        }
        // Counts blocks at 0 dB. After construction, requests in the first three blocks are lost
        // because their triggers are already cleared; the fourth block raises the count to 4 and
        // its request is taken at once.
        if (current == 0.0f && buffersOverDuckThreshold_ < std::numeric_limits<int32_t>::max())
            ++buffersOverDuckThreshold_;
        if (buffersOverDuckThreshold_ >= 4) {
            duckHoldBuffers_ = hold;
            current = target;
        }
    } else {
        // The level is deeper than the request, so the hold runs down even while a shallower
        // signal keeps triggering. A hold of 188 falls below 0 on the 189th such block, and the
        // release starts there.
        buffersOverDuckThreshold_ = 0;
        if (duckHoldBuffers_ > std::numeric_limits<int64_t>::min())
            --duckHoldBuffers_;
    }

    // The step stops at 0 dB: from -0.3 with a step of 0.5 the result is 0, not 0.2. A full
    // release from -48 dB takes 96 blocks at that step.
    if (current < 0.0f && duckHoldBuffers_ < 0)
        current = current + duckReleaseAmount_ > 0.0f ? 0.0f : current + duckReleaseAmount_;

    // Stored before the delegate is called, so a delegate that reads the manager's state sees the
    // new level.
    currentDuckingAmount_ = current;
    if (current != previousDuckingAmount_ && delegate_ != nullptr) {
        const float amount = getLinearValueFromDbScale(current);
        delegate_->duckingAmountChanged(amount);
        if (currentDuckingAmount_ == target || currentDuckingAmount_ == 0.0f)
            delegate_->duckingTargetReached(amount);
    }

    if (current < 0.0f) {
        if (timeDucked_ < maxDuckedTime_)
            ++timeDucked_;
    } else {
        timeDucked_ = 0;
    }
    return current;
}

void DuckingManager::process(unsigned sampleRate, unsigned frames, float* samples) {
    // Runs without a compressor too, so that hold, release and delegate calls keep advancing.
    const float level = calculateDuckingAmount(sampleRate, frames);
    if (compressor_ == nullptr)
        return;
    compressor_->setSampleRate(sampleRate);
    compressor_->setThresholdDb(level);
    if (samples != nullptr)
        compressor_->process(samples, frames);
}

std::map<std::string, std::string> DuckingManager::getState() const {
    return {
        {"currentDuckingAmount", std::to_string(currentDuckingAmount_)},
        {"previousDuckingAmount", std::to_string(previousDuckingAmount_)},
        {"buffersOverDuckThreshold", std::to_string(buffersOverDuckThreshold_)},
        {"duckHoldBuffers", std::to_string(duckHoldBuffers_)},
        {"numSecondsToHoldDucking", std::to_string(numSecondsToHoldDucking_)},
        {"maxDuckedTime", std::to_string(maxDuckedTime_)},
        {"timeDucked", std::to_string(timeDucked_)},
        {"duckReleaseAmount", std::to_string(duckReleaseAmount_)},
    };
}

} // namespace zentrova
