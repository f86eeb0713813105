/*
 * Builds the simulated iOS audio surroundings before each test, takes them down afterwards, and
 * offers helpers to drive the engine and search its log. A test makes an engine, acts on it or on
 * the session, drains the queue and then looks at state and log lines. makeEngine() has to come
 * first, because settle(), advance() and startRunning() use the engine without checking for null.
 */
#pragma once

#include <zentrova/platform/apple/audio/AudioEngineV2.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/ManualClock.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::test {

// A manual clock, a fresh session, a stepped 48 kHz device of 480-frame cycles and a log capture:
// the world an AudioEngineV2 test runs in. Work queued on the engine runs when settle() drains it.
class AudioEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The session is one shared instance, so it is reset here as well as in TearDown().
        session->reset();
        sim::AudioToolboxControls::reset();
        sim::AudioHardwareSettings s;
        s.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
        s.input = sim::AudioHardwareSettings::Input::Sine;
        s.framesPerCycle = 480;
        hardware = std::make_shared<sim::AudioHardware>(s);
        sim::AudioHardware::install(hardware);
    }
    void TearDown() override {
        // The fixture lets go of the engine first, while the device and the session are still in
        // place.
        engine.reset();
        sim::AudioHardware::install(nullptr);
        sim::AudioToolboxControls::reset();
        session->reset();
    }

    // The engine is also kept in the fixture, replacing any earlier one, because the helpers work
    // on that member.
    std::shared_ptr<AudioEngineV2> makeEngine() {
        engine = AudioEngineV2::create();
        return engine;
    }
    void settle() { engine->audioQueue().drainUntilIdle(); }
    // Moves the clock, then runs what became due on the queue and on this thread's run loop.
    void advance(double seconds) {
        clock->advanceSeconds(seconds);
        settle();
        sim::RunLoop::current().runUntilIdle();
        // Run loop callbacks may have queued more engine work, so the queue is drained once more.
        settle();
    }
    void startRunning(bool record = false) {
        engine->setShouldRecord(record);
        engine->start();
        settle();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(engine->audioIO().isRunning());
    }
    // Counts lines equal to the whole text; a line that merely contains it does not count.
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const auto& [level, text] : log.lines())
            n += text == line ? 1 : 0;
        return n;
    }
    bool has(const std::string& text) const { return log.contains(text); }
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& [level, text] : log.lines())
            if (text.rfind(prefix, 0) == 0)
                out.push_back(text);
        return out;
    }
    static sim::AVAudioSessionPorts ports(std::initializer_list<const char*> types) {
        sim::AVAudioSessionPorts list;
        for (const char* t : types)
            list.push_back(sim::AVAudioSessionPortDescription::make(t, t));
        return list;
    }

    // Members are destroyed in reverse order, so the clock and the log outlive the fixture's hold
    // on the engine, which is declared last.
    sim::ScopedManualClock clock;
    std::shared_ptr<sim::AVAudioSession> session = sim::AVAudioSession::sharedInstance();
    std::shared_ptr<sim::AudioHardware> hardware;
    CapturingLogDestination log{LogLevel::Debug};
    std::shared_ptr<AudioEngineV2> engine;
};

} // namespace zentrova::test
