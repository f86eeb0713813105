#pragma once

#include <zentrova/platform/sim/hardware/AudioHardwareClient.h>
#include <zentrova/platform/sim/hardware/AudioHardwareSettings.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::sim {

// The simulated audio device: two microphone channels read from a generator or a WAV file, two
// speaker channels written to a WAV file, memory or nowhere, at one rate, in cycles of fixed or
// scripted sizes, paced by the installed Clock (clocked), by a test (stepped) or not at all (fast).
//
// Assumed platform behaviour: one device per process, serving one running I/O unit at a time on
// one real-time thread; the unit's callbacks run on that thread, one cycle after the other.
//
// One device thread per start. It reads the microphone before each cycle and writes the speaker
// after it, so file work stays outside the unit's callbacks; the cycle buffers are sized at start.
// stop() returns once a cycle in progress has returned (from the device thread itself it only asks
// the thread to end after the present cycle).
class AudioHardware {
public:
    // Throws std::invalid_argument for settings out of range or a WAV input that cannot be read.
    explicit AudioHardware(AudioHardwareSettings settings = {});
    ~AudioHardware();
    AudioHardware(const AudioHardware&) = delete;
    AudioHardware& operator=(const AudioHardware&) = delete;

    // Any thread. The process's device, made on first use from ZENTROVA_SIM_AUDIO (defaults when
    // unset). A bad setting there leaves the defaults in place and environmentError() says why;
    // starting such a device then fails with that text.
    static std::shared_ptr<AudioHardware> current();
    // Replaces the process's device (null: back to the one from the environment). A unit that
    // runs keeps the device it started on until it stops.
    static void install(std::shared_ptr<AudioHardware> hardware);
    static std::string environmentError();

    const AudioHardwareSettings& settings() const { return settings_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // The fixed cycle size (the first scripted one when scripted).
    uint32_t framesPerCycle() const { return framesPerCycle_; }
    // The largest cycle this device makes.
    uint32_t maxFramesPerCycle() const { return maxFrames_; }
    uint32_t inputChannels() const { return AudioHardwareSettings::kChannels; }
    uint32_t outputChannels() const { return AudioHardwareSettings::kChannels; }

    // Control thread: the running unit starts and stops the device. A second start while one client
    // is served fails; so does a start whose files cannot be opened. error receives the reason.
    bool start(AudioHardwareClient* client, std::string* error = nullptr);
    void stop();
    // Any thread. Why the last start was refused; empty after a start that succeeded (or none).
    // A unit's start reports only a status, so its callers read the reason here.
    std::string lastStartError() const;
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    // True on a device thread (of any device).
    static bool isDeviceThread();

    // Stepped pacing: runs k cycles and returns once they have run, answering how many did (fewer
    // when the device stopped or was suspended meanwhile; 0 when it is not running or not stepped).
    size_t runCycles(size_t k);
    // No cycles while suspended (an audio-session interruption); clocked pacing resumes from now.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Any thread.
    bool inputFinished() const { return inputFinished_.load(std::memory_order_acquire); }
    uint64_t cycleCount() const { return cycles_.load(std::memory_order_acquire); }
    uint64_t framesRendered() const { return frames_.load(std::memory_order_acquire); }
    uint64_t missedDeadlines() const { return missed_.load(std::memory_order_acquire); }
    // Steady-clock time the device thread spent inside its client's cycles since the start: the
    // load the unit puts on the audio thread, without the device's own microphone and speaker work.
    uint64_t clientNanoseconds() const { return clientNanoseconds_.load(std::memory_order_acquire); }
    // Output::Wav. Control thread, before the stop: this run's file is not put in place when the
    // device stops; its private file is removed (a play cut short leaves nothing behind).
    void discardOutput();
    // Output::Wav, any thread: whether a write to this run's file failed (the file will not be put
    // in place), so that a caller can stop at once rather than play on into nothing.
    bool outputFailed() const { return outputFailed_.load(std::memory_order_acquire); }
    // Output::Wav, after stop: why the last run's file is not in place (a write, the close or the
    // rename failed), naming the file and the system's reason; empty when it is, or was discarded.
    std::string outputFailure() const;
    // Output::Memory, after stop.
    std::vector<std::vector<float>> memoryOutput() const;
    uint64_t memoryOverflowFrames() const;

    struct State;

private:
    void threadMain();
    uint32_t cycleFrames(uint64_t index) const;

    const AudioHardwareSettings settings_;
    uint32_t sampleRate_ = 48000;
    uint32_t framesPerCycle_ = 480;
    uint32_t maxFrames_ = 480;
    std::unique_ptr<State> state_;
    std::atomic<bool> running_{false};
    std::atomic<bool> inputFinished_{false};
    std::atomic<bool> outputFailed_{false};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> missed_{0};
    std::atomic<uint64_t> clientNanoseconds_{0};
};

} // namespace zentrova::sim
