/*
 * Resets the shared simulator state around each test and supplies recorders for what an engine
 * does to audio, routes and the log. The device is stepped, so audio moves only when a test runs
 * cycles, which makes block counts exact. Engine work runs on its own queue, so a test calls the
 * engine, drains that queue and only then reads state. The recorders use atomics or a mutex
 * because they can be written on one thread and read on another.
 */
#pragma once

// Shared by the AudioEngineV3 tests: a stepped simulated device, a fresh audio session, captured
// log lines, a recording audio delegate and a recording route delegate.

#include <zentrova/platform/apple/audio/AudioEngineV3.h>
#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>
#include <zentrova/platform/apple/audio/RouteChangeDelegate.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngineControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitControls.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova::test {

// Records each block; scales it in place by `gain`.
class RecordingAudioDelegate : public AudioProcessorDelegate {
public:
    explicit RecordingAudioDelegate(float gain = 1.0f) : gain_(gain) {}
    bool audioProcessingCallback(float* const* buffers, uint32_t inputChannels, uint32_t, uint32_t numberOfSamples,
                                 uint32_t samplerate, uint64_t) noexcept override {
        // The peak is taken before the gain is applied, so maxAbs describes the signal that
        // arrived, not the one passed on.
        float peak = 0.0f;
        for (uint32_t c = 0; c < inputChannels; ++c)
            for (uint32_t i = 0; i < numberOfSamples; ++i) {
                peak = std::max(peak, std::fabs(buffers[c][i]));
                buffers[c][i] *= gain_;
            }
        calls.fetch_add(1);
        channels.store(inputChannels);
        frames.store(numberOfSamples);
        rate.store(samplerate);
        float seen = maxAbs.load();
        // Raises maxAbs but never lowers it. With 0.2 stored, a peak of 0.5 replaces it and a
        // later 0.3 changes nothing. A failed exchange reloads seen, so the loop also ends when
        // another thread has stored a higher value.
        while (peak > seen && !maxAbs.compare_exchange_weak(seen, peak)) {
        }
        return true;
    }
    // These are separate atomics, not one snapshot: calls rises before channels, frames and rate
    // are stored. Read them together only when no block is being processed.
    std::atomic<int> calls{0};
    std::atomic<uint32_t> channels{0}, frames{0}, rate{0};
    std::atomic<float> maxAbs{0.0f};

private:
    const float gain_;
};

class RecordingRouteDelegate : public RouteChangeDelegate {
public:
    void inputRouteChanged(AudioEngineProtocol&, const std::string& portType) override { note("input " + portType); }
    void outputRouteChanged(AudioEngineProtocol&, const std::string& portType) override { note("output " + portType); }
    // Returns a copy made under the lock, so a test can compare the list while a late route change
    // is still being noted.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Keeps the order given. An empty list makes a side of the route without ports, which the engine
// reports as "None".
inline sim::AVAudioSessionPorts ports(std::initializer_list<const char*> types) {
    sim::AVAudioSessionPorts list;
    for (const char* type : types)
        list.push_back(sim::AVAudioSessionPortDescription::make(type, std::string(type) + " port"));
    return list;
}

class AudioEngineV3Fixture : public ::testing::Test {
protected:
    static constexpr uint32_t kRate = 48000;
    static constexpr uint32_t kFrames = 256;

    void SetUp() override {
        // The controls and the session are shared by the whole process, so a failure armed by an
        // earlier test, or its route, would otherwise reach this one. Tests make their engine
        // later because construction already reads the route.
        sim::AVAudioEngineControls::reset();
        sim::AUAudioUnitControls::reset();
        session()->reset();
        session()->setRoute(ports({sim::AVAudioSessionPortBuiltInMic}), ports({sim::AVAudioSessionPortBuiltInSpeaker}));
        installDevice();
    }
    void TearDown() override {
        sim::AudioHardware::install(nullptr);
        sim::AVAudioEngineControls::reset();
    }

    static std::shared_ptr<sim::AVAudioSession> session() { return sim::AVAudioSession::sharedInstance(); }

    std::shared_ptr<sim::AudioHardware> installDevice(uint32_t rate = kRate, const std::string& inputWav = "",
                                                      const std::string& outputWav = "") {
        sim::AudioHardwareSettings settings;
        settings.sampleRate = rate;
        settings.framesPerCycle = kFrames;
        settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
        settings.output = sim::AudioHardwareSettings::Output::Memory;
        // Room for 256 cycles of 256 frames, 65536 frames in all, or about 1.37 s at 48000 Hz.
        settings.memoryFrames = 256 * kFrames;
        if (!inputWav.empty()) {
            settings.input = sim::AudioHardwareSettings::Input::Wav;
            settings.inputPath = inputWav;
            // An input WAV overrides the rate argument, so passing both leaves the argument
            // without effect.
            settings.sampleRate = 0;
        }
        if (!outputWav.empty()) {
            settings.output = sim::AudioHardwareSettings::Output::Wav;
            settings.outputPath = outputWav;
        }
        // Both the simulator and the fixture keep the device. To destroy it within a test, install
        // nullptr and also reset device_.
        device_ = std::make_shared<sim::AudioHardware>(settings);
        sim::AudioHardware::install(device_);
        return device_;
    }

    std::shared_ptr<AudioEngineV3> makeEngine() {
        std::string error;
        // A failure here is recorded without ending the test and null is returned, so a caller
        // that goes on to use the engine should assert on it first.
        auto engine = AudioEngineV3::create(&error);
        EXPECT_NE(engine, nullptr) << error;
        return engine;
    }

    static void drain(AudioEngineV3& engine) { engine.audioQueue().drainUntilIdle(); }

    // How many times the lines so far contain the text.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& [level, message] : log_.lines())
            if (message.find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool logged(const std::string& text) const { return count(text) > 0; }
    // Needs the whole line to match, unlike count(). Use it where a short text such as
    // "[AudioEngineV3] restarting" could also be part of a longer line.
    size_t countExact(const std::string& line) const {
        size_t n = 0;
        for (const auto& [level, message] : log_.lines())
            n += message == line ? 1 : 0;
        return n;
    }

    std::shared_ptr<sim::AudioHardware> device_;
    // Built with the fixture, before SetUp, so it also captures what an engine logs during its
    // construction.
    CapturingLogDestination log_{LogLevel::Debug};
};

} // namespace zentrova::test
