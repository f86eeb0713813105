/*
 * Plays the platform's audio session: setters record what they are given, getters read it back,
 * and controls let a host script failures, routes and interruptions. The session's data sits in
 * one State behind one mutex. Each platform setter takes the same path under that lock: log the
 * call, take a scripted failure if one is waiting, and store the values only if nothing refused
 * them. Controls that notify do so through NotificationCenter without the lock, and interruptions
 * also suspend and resume the current AudioHardware.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>

#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

namespace zentrova::sim {

namespace {

// The error domain the platform's session errors carry, and a code of its own for simulated ones.
constexpr const char* kSessionErrorDomain = "NSOSStatusErrorDomain";
constexpr int64_t kSimulatedFailureCode = 560557684; // '!int', as the platform reports a refused call

// Gives the shortest text that reads back as the same double, whatever the locale, so 48000.0 is
// logged as "48000" and 0.005 as "0.005".
std::string number(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

// A scripted refusal. With `always` set it survives being taken and lasts until it is replaced or
// the failures are cleared.
struct Failure {
    std::string description;
    bool always = false;
};

} // namespace

struct AVAudioSession::State {
    mutable std::mutex mutex;
    std::string category;
    std::string mode;
    AVAudioSessionCategoryOptions options = 0;
    uint64_t routeSharingPolicy = 0;
    // Zero means no rate has been set, and sampleRate() then asks the hardware.
    double sampleRate = 0.0;
    double preferredSampleRate = 0.0;
    double inputLatency = 0.005;
    double outputLatency = 0.005;
    double ioBufferDuration = 0.005;
    double preferredIOBufferDuration = 0.0;
    bool otherAudioPlaying = false;
    bool secondaryShouldBeSilenced = false;
    bool active = false;
    // Replaced as a whole and never edited, so a caller holding an earlier route keeps a
    // consistent one.
    std::shared_ptr<AVAudioSessionRouteDescription> route;
    // Holds at most one failure per operation; scripting another replaces the first.
    std::map<Operation, Failure> failures;
    std::vector<std::string> calls;
};

// Going through reset() gives a new session and a reset one the same starting values, including
// the route, which has no default in State.
AVAudioSession::AVAudioSession() : state_(std::make_unique<State>()) { reset(); }

std::shared_ptr<AVAudioSession> AVAudioSession::sharedInstance() {
    // Never destroyed: engines that outlive static teardown may still read it.
    static auto* session = new std::shared_ptr<AVAudioSession>(std::make_shared<AVAudioSession>());
    return *session;
}

// Swaps in a new route without posting a route change, so observers hear nothing of a reset.
void AVAudioSession::reset() {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.category = AVAudioSessionCategorySoloAmbient;
    s.mode = AVAudioSessionModeDefault;
    s.options = 0;
    s.routeSharingPolicy = 0;
    s.sampleRate = 0.0;
    s.preferredSampleRate = 0.0;
    s.inputLatency = 0.005;
    s.outputLatency = 0.005;
    s.ioBufferDuration = 0.005;
    s.preferredIOBufferDuration = 0.0;
    s.otherAudioPlaying = false;
    s.secondaryShouldBeSilenced = false;
    s.active = false;
    s.route = AVAudioSessionRouteDescription::make(
        {AVAudioSessionPortDescription::make(AVAudioSessionPortBuiltInMic, "iPhone Microphone")},
        {AVAudioSessionPortDescription::make(AVAudioSessionPortBuiltInSpeaker, "Speaker")});
    s.failures.clear();
    s.calls.clear();
}

// These getters return copies made under the lock, so a caller's string is unaffected by a later
// setCategory. Each call locks separately: category() followed by mode() can straddle a
// setCategory on another thread and return a mixed pair.
std::string AVAudioSession::category() const { std::lock_guard l(state_->mutex); return state_->category; }
std::string AVAudioSession::mode() const { std::lock_guard l(state_->mutex); return state_->mode; }
AVAudioSessionCategoryOptions AVAudioSession::categoryOptions() const { std::lock_guard l(state_->mutex); return state_->options; }
uint64_t AVAudioSession::routeSharingPolicy() const { std::lock_guard l(state_->mutex); return state_->routeSharingPolicy; }
double AVAudioSession::preferredSampleRate() const { std::lock_guard l(state_->mutex); return state_->preferredSampleRate; }
double AVAudioSession::inputLatency() const { std::lock_guard l(state_->mutex); return state_->inputLatency; }
double AVAudioSession::outputLatency() const { std::lock_guard l(state_->mutex); return state_->outputLatency; }
double AVAudioSession::IOBufferDuration() const { std::lock_guard l(state_->mutex); return state_->ioBufferDuration; }
double AVAudioSession::preferredIOBufferDuration() const { std::lock_guard l(state_->mutex); return state_->preferredIOBufferDuration; }
bool AVAudioSession::isOtherAudioPlaying() const { std::lock_guard l(state_->mutex); return state_->otherAudioPlaying; }
bool AVAudioSession::secondaryAudioShouldBeSilencedHint() const { std::lock_guard l(state_->mutex); return state_->secondaryShouldBeSilenced; }
bool AVAudioSession::isActive() const { std::lock_guard l(state_->mutex); return state_->active; }

// A positive rate from setSampleRate wins; otherwise the device's rate is returned. The preferred
// rate plays no part: after setPreferredSampleRate(44100) alone, this still gives the device's
// rate. The inner block releases the mutex before the hardware is asked, so no call into another
// object is made under it.
double AVAudioSession::sampleRate() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->sampleRate > 0.0)
            return state_->sampleRate;
    }
    return static_cast<double>(AudioHardware::current()->sampleRate());
}

std::shared_ptr<AVAudioSessionRouteDescription> AVAudioSession::currentRoute() const {
    std::lock_guard lock(state_->mutex);
    return state_->route;
}

// The caller must already hold the mutex. Locking here would lock a non-recursive mutex twice on
// the same thread.
void AVAudioSession::log(std::string call) { state_->calls.push_back(std::move(call)); }

// Needs the mutex held by the caller, like log(). Returns null when nothing is scripted for the
// operation.
std::shared_ptr<NSError> AVAudioSession::takeFailure(Operation operation) {
    const auto it = state_->failures.find(operation);
    if (it == state_->failures.end())
        return nullptr;
    // The error is built before the erase, because the description belongs to the map entry that
    // the erase destroys.
    auto error = NSError::withDescription(kSessionErrorDomain, kSimulatedFailureCode, it->second.description);
    if (!it->second.always)
        state_->failures.erase(it);
    return error;
}

bool AVAudioSession::setPreferredSampleRate(double rate, std::shared_ptr<NSError>* error) {
    std::lock_guard lock(state_->mutex);
    // Logged before any check, so refused calls appear in the call log too.
    log("setPreferredSampleRate:" + number(rate));
    auto failure = takeFailure(Operation::SetPreferredSampleRate);
    // The scripted failure comes first and is used up even if the rate is also invalid. The finite
    // test is there for infinity, which would pass the comparison with 0; NaN fails either way.
    if (!failure && !(std::isfinite(rate) && rate > 0.0))
        failure = NSError::withDescription(kSessionErrorDomain, -50, "The sample rate must be a positive number.");
    if (failure) {
        // `error` may be null, and it is written only on refusal, so callers should go by the
        // return value.
        if (error != nullptr)
            *error = failure;
        return false;
    }
    state_->preferredSampleRate = rate;
    return true;
}

// Same sequence as setPreferredSampleRate. The accepted value shows up in
// preferredIOBufferDuration() only; IOBufferDuration() changes through setLatencies.
bool AVAudioSession::setPreferredIOBufferDuration(double seconds, std::shared_ptr<NSError>* error) {
    std::lock_guard lock(state_->mutex);
    log("setPreferredIOBufferDuration:" + number(seconds));
    auto failure = takeFailure(Operation::SetPreferredIOBufferDuration);
    if (!failure && !(std::isfinite(seconds) && seconds > 0.0))
        failure = NSError::withDescription(kSessionErrorDomain, -50, "The I/O buffer duration must be a positive number.");
    if (failure) {
        if (error != nullptr)
            *error = failure;
        return false;
    }
    state_->preferredIOBufferDuration = seconds;
    return true;
}

// Category, mode, policy and options change together under one lock, or not at all when a failure
// is scripted. The values are not checked against the known constants.
bool AVAudioSession::setCategory(const std::string& category, const std::string& mode, uint64_t routeSharingPolicy,
                                 AVAudioSessionCategoryOptions options, std::shared_ptr<NSError>* error) {
    std::lock_guard lock(state_->mutex);
    log("setCategory:" + category + " mode:" + mode + " routeSharingPolicy:" + std::to_string(routeSharingPolicy) +
        " options:" + std::to_string(options));
    if (auto failure = takeFailure(Operation::SetCategory)) {
        if (error != nullptr)
            *error = failure;
        return false;
    }
    state_->category = category;
    state_->mode = mode;
    state_->routeSharingPolicy = routeSharingPolicy;
    state_->options = options;
    return true;
}

// `options` reaches the log and nothing else: setActive(false, 1) logs "setActive:NO
// withOptions:1". A refused call leaves the active flag as it was.
bool AVAudioSession::setActive(bool active, uint64_t options, std::shared_ptr<NSError>* error) {
    std::lock_guard lock(state_->mutex);
    log(std::string("setActive:") + (active ? "YES" : "NO") + " withOptions:" + std::to_string(options));
    if (auto failure = takeFailure(Operation::SetActive)) {
        if (error != nullptr)
            *error = failure;
        return false;
    }
    state_->active = active;
    return true;
}

// Overwrites a failAlways for the same operation, which then fails once and succeeds afterwards.
void AVAudioSession::failNext(Operation operation, const std::string& description) {
    std::lock_guard lock(state_->mutex);
    state_->failures[operation] = Failure{description, false};
}

void AVAudioSession::failAlways(Operation operation, const std::string& description) {
    std::lock_guard lock(state_->mutex);
    state_->failures[operation] = Failure{description, true};
}

void AVAudioSession::clearFailures() {
    std::lock_guard lock(state_->mutex);
    state_->failures.clear();
}

void AVAudioSession::setRoute(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs) {
    std::lock_guard lock(state_->mutex);
    state_->route = AVAudioSessionRouteDescription::make(std::move(inputs), std::move(outputs));
}

// The route is stored and the lock released before posting, so an observer that reads
// currentRoute() finds the new route and doesn't block on the mutex.
void AVAudioSession::changeRoute(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs, uint64_t reason) {
    setRoute(std::move(inputs), std::move(outputs));
    postRouteChange(reason);
}

void AVAudioSession::postRouteChange(uint64_t reason) {
    auto info = NSDictionary::withTextKeys(
        {{AVAudioSessionRouteChangeReasonKey, NSNumber::numberWithUnsignedLongLong(reason)}});
    // shared_from_this() requires the session to be owned by a shared_ptr, as the shared instance
    // is.
    NotificationCenter::defaultCenter().post(AVAudioSessionRouteChangeNotification, shared_from_this(), info);
}

// The hardware is suspended before observers are told. The session's active flag is left alone, so
// isActive() doesn't reflect an interruption.
void AVAudioSession::beginInterruption() {
    AudioHardware::current()->setSuspended(true);
    auto info = NSDictionary::withTextKeys(
        {{AVAudioSessionInterruptionTypeKey, NSNumber::numberWithUnsignedLongLong(AVAudioSessionInterruptionTypeBegan)}});
    NotificationCenter::defaultCenter().post(AVAudioSessionInterruptionNotification, shared_from_this(), info);
}

void AVAudioSession::endInterruption() {
    // Resumed before posting, so an observer that restarts audio in its handler finds the hardware
    // no longer suspended.
    AudioHardware::current()->setSuspended(false);
    auto info = NSDictionary::withTextKeys(
        {{AVAudioSessionInterruptionTypeKey, NSNumber::numberWithUnsignedLongLong(AVAudioSessionInterruptionTypeEnded)},
         {AVAudioSessionInterruptionOptionKey, NSNumber::numberWithUnsignedLongLong(1)}});
    NotificationCenter::defaultCenter().post(AVAudioSessionInterruptionNotification, shared_from_this(), info);
}

// Only posts the notification, without user info; the stored category, route and preferences stay
// as they are.
void AVAudioSession::resetMediaServices() {
    NotificationCenter::defaultCenter().post(AVAudioSessionMediaServicesWereResetNotification, shared_from_this());
}

// Zero or a negative rate hands sampleRate() back to the device's own rate.
void AVAudioSession::setSampleRate(double rate) {
    std::lock_guard lock(state_->mutex);
    state_->sampleRate = rate;
}

void AVAudioSession::setLatencies(double input, double output, double ioBufferDuration) {
    std::lock_guard lock(state_->mutex);
    state_->inputLatency = input;
    state_->outputLatency = output;
    state_->ioBufferDuration = ioBufferDuration;
}

// The two flags are independent; neither is derived from the other.
void AVAudioSession::setOtherAudioPlaying(bool playing, bool secondaryAudioShouldBeSilenced) {
    std::lock_guard lock(state_->mutex);
    state_->otherAudioPlaying = playing;
    state_->secondaryShouldBeSilenced = secondaryAudioShouldBeSilenced;
}

// Returns a copy, so the caller can go through it while other threads add calls.
std::vector<std::string> AVAudioSession::callLog() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void AVAudioSession::clearCallLog() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

} // namespace zentrova::sim
