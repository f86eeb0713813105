/*
 * Silences interleaved stereo audio while its level stays low. For each block, process takes one
 * peak, compares it with a threshold chosen by the current state, and then calls prepareNextState,
 * calculateDeltaVolumes and setVolume. That order matters, since setVolume uses the state and the
 * steps that the other two have just set. Settings are relaxed atomics that can change between
 * blocks, while the volume and the hold timer carry over from one block to the next.
 */
#include <zentrova/nodes/NoiseGate.h>

#include <zentrova/core/LevelMath.h>
#include <zentrova/core/Ramp.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace zentrova {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// A ramp length in whole blocks: nearest, halves away from zero; NaN and negatives give 0.
int32_t blockCount(float blocks) noexcept {
    const float rounded = std::round(blocks);
    // Written as a negation so that NaN, for which the comparison is false, also lands here.
    if (!(rounded > 0.0f))
        return 0;
    // This bound is one above INT32_MAX, and converting a float that large to int32_t is
    // undefined.
    if (rounded >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(rounded);
}

} // namespace

struct NoiseGate::Impl {
    // Written by the control side.
    std::atomic<bool> enabled{true};
    // Each threshold is kept twice, in dB for the getter and as an amplitude for process: -40 dB
    // is 0.01, -49 dB about 0.0035.
    std::atomic<float> openThresholdDB{-40.0f};
    std::atomic<float> openThresholdAmplitude{math::dBFSToAmplitudeRatio(-40.0f)};
    std::atomic<float> closeThresholdDB{-49.0f};
    std::atomic<float> closeThresholdAmplitude{math::dBFSToAmplitudeRatio(-49.0f)};
    std::atomic<float> attackTimeSeconds{0.005f};
    std::atomic<float> holdTimeSeconds{0.2f};
    std::atomic<float> releaseTimeSeconds{0.15f};
    // Written at negotiation, on the audio thread.
    std::atomic<uint32_t> sampleRate;

    // Written by the audio thread only; the state is read from the control side.
    std::atomic<State> state{State::Closed};
    bool aboveThreshold = false;
    // Gain at the end of the last processed block, from 0 to 1; the next attack or release ramp
    // starts from it.
    float volume = 0.0f;
    float attackDelta = 0.0f;
    float releaseDelta = 0.0f;
    float holdElapsed = 0.0f;

    explicit Impl(unsigned rate) : sampleRate(rate) {}
};

NoiseGate::NoiseGate(unsigned sampleRate) : impl_(std::make_unique<Impl>(sampleRate)) {}

NoiseGate::~NoiseGate() = default;

void NoiseGate::process(const float* input, float* output, unsigned frames) noexcept {
    if (frames == 0)
        return;
    const std::size_t samples = static_cast<std::size_t>(frames) * 2u;
    // While disabled, the state, volume and hold timer stand still, so enabling resumes from where
    // they were. memmove allows the two buffers to overlap.
    if (!impl_->enabled.load(kRelaxed)) {
        if (input != output)
            std::memmove(output, input, samples * sizeof(float));
        return;
    }
    const float peak = math::absMax(input, static_cast<unsigned>(samples));
    const State state = impl_->state.load(kRelaxed);
    // Two thresholds give hysteresis: by default an open gate stays open down to -49 dB, but once
    // in Release it needs -40 dB to reopen.
    const bool opening = state == State::Attack || state == State::Open;
    const float threshold = opening ? impl_->closeThresholdAmplitude.load(kRelaxed)
                                    : impl_->openThresholdAmplitude.load(kRelaxed);
    impl_->aboveThreshold = peak >= threshold;
    prepareNextState();
    calculateDeltaVolumes(frames);
    setVolume(input, output, frames);
}

void NoiseGate::prepareNextState() noexcept {
    Impl& s = *impl_;
    const State state = s.state.load(kRelaxed);
    State next = state;
    switch (state) {
    case State::Closed:
        if (s.aboveThreshold)
            next = State::Attack;
        break;
    case State::Attack:
        if (!s.aboveThreshold) {
            // Restarted on entry into Release, so each drop gets the full hold time.
            s.holdElapsed = 0.0f;
            next = State::Release;
        } else if (s.volume == 1.0f) {
            // The exact comparison works because setVolume clamps to 1.0; a sum of steps that
            // rounds just short of it takes one more block.
            next = State::Open;
        }
        break;
    case State::Open:
        if (!s.aboveThreshold) {
            s.holdElapsed = 0.0f;
            next = State::Release;
        }
        break;
    case State::Release:
        if (s.aboveThreshold)
            next = State::Attack;
        else if (s.volume == 0.0f)
            next = State::Closed;
        break;
    }
    s.state.store(next, kRelaxed);
}

void NoiseGate::calculateDeltaVolumes(unsigned frames) noexcept {
    Impl& s = *impl_;
    const float rate = static_cast<float>(s.sampleRate.load(kRelaxed));
    const float n = static_cast<float>(frames);
    // At 48000 Hz and 512 frames, the default release is 0.15 x 48000 / 512 = 14.06, so 14 blocks
    // and steps of 1/14. The default attack is 0.47, so 0 blocks and a step of 1, which covers the
    // whole range in one ramp.
    const int32_t attackSteps = blockCount(s.attackTimeSeconds.load(kRelaxed) * rate / n);
    const int32_t releaseSteps = blockCount(rate * s.releaseTimeSeconds.load(kRelaxed) / n);
    s.attackDelta = attackSteps == 0 ? 1.0f : 1.0f / static_cast<float>(attackSteps);
    s.releaseDelta = releaseSteps == 0 ? 1.0f : 1.0f / static_cast<float>(releaseSteps);
}

void NoiseGate::setVolume(const float* input, float* output, unsigned frames) noexcept {
    Impl& s = *impl_;
    float start = 0.0f;
    float end = 0.0f;
    switch (s.state.load(kRelaxed)) {
    case State::Release:
        // The block that enters Release counts too. At 48000 Hz and 512 frames each block adds
        // 0.0107 s, so a 0.2 s hold keeps the volume for 18 blocks and the 19th starts the fall.
        s.holdElapsed += static_cast<float>(frames) / static_cast<float>(s.sampleRate.load(kRelaxed));
        start = s.volume;
        end = s.holdElapsed > s.holdTimeSeconds.load(kRelaxed) ? s.volume - s.releaseDelta : s.volume;
        break;
    case State::Open:
        start = end = 1.0f;
        break;
    case State::Attack:
        start = s.volume;
        end = s.volume + s.attackDelta;
        break;
    case State::Closed:
        break;
    }
    // A last step may overshoot, for example 0.9 + 0.25; clamping keeps the gain in range and lets
    // prepareNextState see exactly 0 or 1.
    start = math::limit(0.0f, 1.0f, start);
    end = math::limit(0.0f, 1.0f, end);
    math::Ramp::rampMultiplyInterleaved(input, output, start, end, frames, 2);
    s.volume = end;
}

void NoiseGate::setEnabled(bool enabled) noexcept {
    impl_->enabled.store(enabled, kRelaxed);
}

bool NoiseGate::isEnabled() const noexcept {
    return impl_->enabled.load(kRelaxed);
}

// Release counts as not open, even though audio may still pass at full volume during the hold.
bool NoiseGate::isOpen() const noexcept {
    const State state = impl_->state.load(kRelaxed);
    return state == State::Attack || state == State::Open;
}

NoiseGate::State NoiseGate::getState() const noexcept {
    return impl_->state.load(kRelaxed);
}

void NoiseGate::setSampleRate(unsigned sampleRate) noexcept {
    impl_->sampleRate.store(sampleRate, kRelaxed);
}

unsigned NoiseGate::getSampleRate() const noexcept {
    return impl_->sampleRate.load(kRelaxed);
}

void NoiseGate::setOpenThresholdDB(float dB) noexcept {
    impl_->openThresholdDB.store(dB, kRelaxed);
    impl_->openThresholdAmplitude.store(math::dBFSToAmplitudeRatio(dB), kRelaxed);
}

float NoiseGate::getOpenThresholdDB() const noexcept {
    return impl_->openThresholdDB.load(kRelaxed);
}

void NoiseGate::setCloseThresholdDB(float dB) noexcept {
    impl_->closeThresholdDB.store(dB, kRelaxed);
    impl_->closeThresholdAmplitude.store(math::dBFSToAmplitudeRatio(dB), kRelaxed);
}

float NoiseGate::getCloseThresholdDB() const noexcept {
    return impl_->closeThresholdDB.load(kRelaxed);
}

void NoiseGate::setAttackTimeSeconds(float seconds) noexcept {
    impl_->attackTimeSeconds.store(seconds, kRelaxed);
}

float NoiseGate::getAttackTimeSeconds() const noexcept {
    return impl_->attackTimeSeconds.load(kRelaxed);
}

void NoiseGate::setHoldTimeSeconds(float seconds) noexcept {
    impl_->holdTimeSeconds.store(seconds, kRelaxed);
}

float NoiseGate::getHoldTimeSeconds() const noexcept {
    return impl_->holdTimeSeconds.load(kRelaxed);
}

void NoiseGate::setReleaseTimeSeconds(float seconds) noexcept {
    impl_->releaseTimeSeconds.store(seconds, kRelaxed);
}

float NoiseGate::getReleaseTimeSeconds() const noexcept {
    return impl_->releaseTimeSeconds.load(kRelaxed);
}

float NoiseGate::getVolume() const noexcept {
    return impl_->volume;
}

} // namespace zentrova
