/*
 * Takes an immutable snapshot of the shared audio session and lists what differs between two
 * snapshots. current() reads the session once and turns the options and the route into text, so
 * later comparisons work on plain values and need no session objects. compare() passes both
 * snapshots to StateComparison, which gathers the changes field by field.
 */
#include <zentrova/platform/apple/audio/AudioSessionState.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/StateComparison.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>

namespace zentrova {

// Three latency and duration values follow the sample rate as plain doubles, and two bools follow
// those. A caller that mixes up their order still compiles, so current() must keep to this
// sequence.
AudioSessionState::AudioSessionState(std::string category_, std::string mode_, std::string options_, double sampleRate_,
                                     double inputLatency_, double outputLatency_, double IOBufferDuration_,
                                     bool otherAudioPlaying_, bool secondaryAudioShouldBeSilencedHint_,
                                     std::string currentRoute_)
    : category(std::move(category_)), mode(std::move(mode_)), options(std::move(options_)), sampleRate(sampleRate_),
      inputLatency(inputLatency_), outputLatency(outputLatency_), IOBufferDuration(IOBufferDuration_),
      otherAudioPlaying(otherAudioPlaying_), secondaryAudioShouldBeSilencedHint(secondaryAudioShouldBeSilencedHint_),
      currentRoute(std::move(currentRoute_)) {}

std::shared_ptr<const AudioSessionState> AudioSessionState::current() {
    const auto session = sim::AVAudioSession::sharedInstance();
    // Held in a local so that the raw pointer passed to the text conversion below stays valid
    // during the call.
    const auto route = session->currentRoute();
    return std::make_shared<const AudioSessionState>(
        session->category(), session->mode(), AudioSessionText::categoryOptions(session->categoryOptions()),
        session->sampleRate(), session->inputLatency(), session->outputLatency(), session->IOBufferDuration(),
        session->isOtherAudioPlaying(), session->secondaryAudioShouldBeSilencedHint(),
        AudioSessionText::route(route.get()));
}

// The old snapshot is a pointer and may be null, the new one is required. A member added to the
// class needs its own line here, or its changes go unreported.
StateChanges AudioSessionState::compare(const AudioSessionState* oldState, const AudioSessionState& newState) {
    return StateComparison(oldState, newState)
        .field("category", &AudioSessionState::category)
        .field("mode", &AudioSessionState::mode)
        .field("options", &AudioSessionState::options)
        .field("sampleRate", &AudioSessionState::sampleRate)
        .field("inputLatency", &AudioSessionState::inputLatency)
        .field("outputLatency", &AudioSessionState::outputLatency)
        .field("IOBufferDuration", &AudioSessionState::IOBufferDuration)
        .field("otherAudioPlaying", &AudioSessionState::otherAudioPlaying)
        .field("secondaryAudioShouldBeSilencedHint", &AudioSessionState::secondaryAudioShouldBeSilencedHint)
        .field("currentRoute", &AudioSessionState::currentRoute)
        .changes();
}

} // namespace zentrova
