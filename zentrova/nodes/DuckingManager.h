#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zentrova {

class DuckingCompressor;
class DuckingManagerDelegate;

// Turns ducking requests from several numbered signals into one ducking level in dB per audio
// block. Each signal has an amount in [0, 1] (stored as amount x -48 dB; no stored amount means
// -48 dB); signals triggered in a block request their level, the deepest wins at once, it holds for
// numSecondsToHoldDucking after the requests stop and then releases by duckReleaseAmount dB per
// block. A manager that has been at 0 dB honours a request only from its fourth block there.
//
// One thread (or callers that serialise): no locks, no atomics. The delegate and the compressor are
// not owned and are called synchronously from calculateDuckingAmount and process. Logging has no
// class prefix.
class DuckingManager {
public:
    DuckingManager() = default;
    ~DuckingManager();
    DuckingManager(const DuckingManager&) = delete;
    DuckingManager& operator=(const DuckingManager&) = delete;

    // n cleared trigger flags; the stored amounts stay.
    void setNumberOfDuckingSignals(unsigned n);
    unsigned getDuckingSignalCount() const;

    // Stores amount x -48 dB for any index. An amount outside [0, 1] (or not a number) is refused
    // with the error log "New ducking amount is out of range (0,1) for signal index: N".
    void setDuckingAmount(float amount, unsigned signalIndex);
    // The stored amount, or 1.0 when none is stored.
    float getDuckingAmount(unsigned signalIndex) const;

    // Requests ducking in the next block. An index at or beyond the signal count is ignored.
    void triggerDucking(unsigned signalIndex);

    // Non-finite values are refused with an error log and the old value stays.
    void setNumSecondsToHoldDucking(float seconds);
    float getNumSecondsToHoldDucking() const { return numSecondsToHoldDucking_; }
    void setDuckReleaseAmount(float dB);
    float getDuckReleaseAmount() const { return duckReleaseAmount_; }

    void setDelegate(DuckingManagerDelegate* delegate) { delegate_ = delegate; }
    DuckingManagerDelegate* getDelegate() const { return delegate_; }
    void setCompressor(DuckingCompressor* compressor) { compressor_ = compressor; }
    DuckingCompressor* getCompressor() const { return compressor_; }

    // The deepest level requested by the signals triggered since the last block (0 for none);
    // clears the trigger flags.
    float checkDuckingAmount();
    // Advances the manager by one block of `frames` frames and returns the level in force. The
    // hold is counted in blocks of this length; 0 frames count as a hold of 0 blocks.
    float calculateDuckingAmount(unsigned sampleRate, unsigned frames);
    // dB / -48.
    float getLinearValueFromDbScale(float dB) const { return dB / -48.0f; }

    // One block: the level, handed to the compressor (rate, then threshold, then the samples when
    // not null).
    void process(unsigned sampleRate, unsigned frames, float* samples);

    // The eight counters and settings as texts ("currentDuckingAmount" "0.000000", "maxDuckedTime"
    // "500", ...).
    std::map<std::string, std::string> getState() const;

private:
    DuckingManagerDelegate* delegate_ = nullptr;
    DuckingCompressor* compressor_ = nullptr;
    std::vector<bool> duckingSignalTriggers_;
    std::map<uint32_t, float> duckingAmounts_; // dB per signal
    float currentDuckingAmount_ = 0.0f;
    float previousDuckingAmount_ = 0.0f;
    int32_t buffersOverDuckThreshold_ = 0;
    int64_t duckHoldBuffers_ = 0;
    float numSecondsToHoldDucking_ = 2.0f;
    int32_t maxDuckedTime_ = 500;
    int32_t timeDucked_ = 0;
    float duckReleaseAmount_ = 0.5f;
};

} // namespace zentrova
