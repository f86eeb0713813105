/*
 * Turns session and application notifications, switch changes and a watchdog tick into log lines
 * and into starts, stops or restarts that a derived back end carries out. Notification handlers
 * run on the posting thread, update the atomic flags and the recorded route, then hand the engine
 * work to the serial queue through submit() or submitAfter(). Queued work tests the shared flags
 * again when it runs, so what counts is the state at that moment and not when it was queued.
 * setUp() must run once the object is owned by a shared pointer. Teardown begins with
 * beginShutdown(), after which handlers and queued blocks do nothing.
 */
#include <zentrova/platform/apple/audio/AudioBackEnd.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/AudioStateObserver.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/foundation/Timer.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

namespace zentrova {

using Text = AudioSessionText;

// Registers nothing: weak_from_this() yields an empty pointer until a shared pointer owns the
// object, so handlers made here would never reach it. That work waits for setUp().
AudioBackEnd::AudioBackEnd(std::string name, LogStyle style, bool useThirdPartyEchoCanceller)
    : name_(std::move(name)),
      style_(style),
      useThirdPartyEchoCanceller_(useThirdPartyEchoCanceller),
      audioQueue_(sim::DispatchQueue::make(kQueueLabel)),
      stateObserver_(std::make_unique<AudioStateObserver>()) {}

// Defined here because the header only forward-declares AudioStateObserver, and destroying the
// unique_ptr needs the complete type.
AudioBackEnd::~AudioBackEnd() = default;

std::string AudioBackEnd::line(const char* operation) const {
    if (detailed())
        return "[" + name_ + "][" + operation + "]";
    return "[" + name_ + "] " + operation;
}

std::string AudioBackEnd::line(const char* operation, const std::string& text) const {
    // The brief form drops the operation, so callers that want it shown put it in the text
    // themselves, as handleRouteChange() does.
    if (detailed())
        return "[" + name_ + "][" + operation + "] " + text;
    return "[" + name_ + "] " + text;
}

// --- Set-up and teardown ---

void AudioBackEnd::setUp(std::string watchdogLine) {
    sim::UIApplication::shared()->beginReceivingRemoteControlEvents();
    // A null sender accepts the notification from any object; the interruption registration below
    // listens to the shared session alone.
    observe(sim::AVAudioSessionRouteChangeNotification, nullptr,
            [](AudioBackEnd& e, const sim::Notification& n) { e.handleRouteChange(n); });
    observe(sim::AVAudioSessionMediaServicesWereResetNotification, nullptr,
            [](AudioBackEnd& e, const sim::Notification&) { e.handleMediaServicesReset(); });
    observe(sim::AVAudioSessionInterruptionNotification, sim::AVAudioSession::sharedInstance().get(),
            [](AudioBackEnd& e, const sim::Notification& n) { e.handleInterruption(n); });
    observe(sim::UIApplicationDidBecomeActiveNotification, nullptr,
            [](AudioBackEnd& e, const sim::Notification&) { e.handleAppDidBecomeActive(); });
    observe(sim::UIApplicationWillEnterForegroundNotification, nullptr,
            [](AudioBackEnd& e, const sim::Notification&) { e.handleAppWillEnterForeground(); });
    observe(sim::UIApplicationDidEnterBackgroundNotification, nullptr,
            [](AudioBackEnd& e, const sim::Notification&) { e.handleAppDidEnterBackground(); });

    // Gives checkAudioPortsHaveChanged() its baseline: without it, the first route notification
    // would be compared with an empty route and could count as a change.
    routes_.recordSessionRoute(); // the first values are recorded without telling the delegate

    // The back end owns the timer, so a strong capture in its block would form a cycle and keep
    // both alive.
    std::weak_ptr<AudioBackEnd> weak = weak_from_this();
    // The tick only logs and never starts the engine. It stays silent while the engine is not
    // meant to run, so a deliberate stop gives no lines.
    watchdog_ = sim::Timer::scheduledTimer(kWatchdogInterval, true, [weak, text = std::move(watchdogLine)](sim::Timer&) {
        auto self = weak.lock();
        if (self && !self->shutDown_.load() && self->engineShouldRun_.load() && !self->isIORunning())
            ZVLogger::debug(text);
    });
}

void AudioBackEnd::observe(const char* name, const sim::NSObject* sender,
                           std::function<void(AudioBackEnd&, const sim::Notification&)> handler) {
    // The handler holds the back end weakly: a notification that races with the back end's end
    // does nothing, and beginShutdown() removes the registrations (waiting for a handler in progress).
    std::weak_ptr<AudioBackEnd> weak = weak_from_this();
    // Registered under this object's own pointer, the key with which beginShutdown() removes all
    // of its registrations in one call.
    sim::NotificationCenter::defaultCenter().addObserver(this, name, sender,
                                                         [weak, handler = std::move(handler)](const sim::Notification& n) {
                                                             if (auto self = weak.lock())
                                                                 if (!self->shutDown_.load())
                                                                     handler(*self, n);
                                                         });
}

bool AudioBackEnd::beginShutdown() {
    // The exchange lets exactly one caller through, even when two threads tear down together. The
    // flag is set before anything is removed, so a handler or block that starts in the meantime
    // already sees it and returns.
    if (shutDown_.exchange(true))
        return false;
    sim::NotificationCenter::defaultCenter().removeObserver(this);
    // Null when setUp() never ran.
    if (watchdog_)
        watchdog_->invalidate();
    stateObserver_->invalidate();
    return true;
}

void AudioBackEnd::drainQueue() {
    // Work already queued sees shutDown_ and does nothing; this waits for a block in progress.
    audioQueue_->drainUntilIdle();
}

// --- The queue ---

void AudioBackEnd::submit(std::function<void(AudioBackEnd&)> work) {
    std::weak_ptr<AudioBackEnd> weak = weak_from_this();
    // The lock is taken when the block runs, not when it is queued: pending work does not prolong
    // the back end's life, but a block in progress keeps it alive until the work returns.
    audioQueue_->async([weak, work = std::move(work)] {
        if (auto self = weak.lock(); self && !self->shutDown_.load())
            work(*self);
    });
}

// The delayed block is not cancelled by later events, so the work must itself check whether it is
// still wanted.
void AudioBackEnd::submitAfter(double seconds, std::function<void(AudioBackEnd&)> work) {
    std::weak_ptr<AudioBackEnd> weak = weak_from_this();
    audioQueue_->asyncAfterSeconds(seconds, [weak, work = std::move(work)] {
        if (auto self = weak.lock(); self && !self->shutDown_.load())
            work(*self);
    });
}

void AudioBackEnd::start() { startWithPreferredIOBufferDuration(kDefaultIoBufferDurationMs); }

// --- Switches ---

void AudioBackEnd::changeFlag(const char* name, std::atomic<bool>& flag, bool value) {
    // Swapping in one step gives each of two racing setters the value it really replaced, so a
    // change is neither missed nor counted twice.
    const bool old = flag.exchange(value);
    // Built by hand and not with line(), so both log styles get the bracketed form here.
    const std::string p = "[" + name_ + "][" + name + "] ";
    ZVLogger::debug(p + "has been set to " + Text::boolText(value));
    // Setting the same value again logs one line and leaves running audio undisturbed: true over
    // true stops here, true over false goes on to the restart request.
    if (old == value)
        return;
    ZVLogger::debug(p + "new value = " + Text::boolText(value) + " old value = " + Text::boolText(old));
    restartIfNeeded();
}

void AudioBackEnd::setShouldRecord(bool value) { changeFlag("shouldRecord", shouldRecord_, value); }
void AudioBackEnd::setMixWithOthers(bool value) { changeFlag("mixWithOthers", mixWithOthers_, value); }

// --- Routes, delegates, snapshots ---

std::optional<std::string> AudioBackEnd::currentRouteOutputType() const { return routes_.outputType(); }
std::optional<std::string> AudioBackEnd::currentRouteInputType() const { return routes_.inputType(); }
// The "None" text is for display; route comparisons use the optional form, where an absent port
// stays distinct from any name.
std::string AudioBackEnd::currentOutputRoute() const { return currentRouteOutputType().value_or("None"); }
std::string AudioBackEnd::currentInputRoute() const { return currentRouteInputType().value_or("None"); }
bool AudioBackEnd::isCurrentOutputA2DP() const { return routes_.isOutputA2DP(); }
bool AudioBackEnd::isUsingHeadphones() const { return routes_.isUsingHeadphones(); }

void AudioBackEnd::setCurrentRouteOutputType(std::optional<std::string> type) {
    routes_.setOutputType(std::move(type), *this);
}

void AudioBackEnd::setCurrentRouteInputType(std::optional<std::string> type) {
    routes_.setInputType(std::move(type), *this);
}

std::shared_ptr<RouteChangeDelegate> AudioBackEnd::routeChangeDelegate() const { return routes_.delegate(); }

void AudioBackEnd::setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate> delegate) {
    routes_.setDelegate(std::move(delegate));
}

std::shared_ptr<const AudioSessionState> AudioBackEnd::lastAudioSessionState() const {
    return stateObserver_->lastAudioSessionState();
}

// --- Notifications ---

std::optional<uint64_t> AudioBackEnd::unsignedEntry(const sim::Notification& notification, const char* key) {
    if (!notification.userInfo)
        return std::nullopt;
    auto number = sim::objectAs<sim::NSNumber>(notification.userInfo->objectForKey(key));
    // Rejects what would change meaning as an unsigned integer: a stored 1.0 or -1 gives no value,
    // while 1 gives 1. An entry of another class has already become null in the cast.
    if (!number || number->isFloatingPoint() || number->longLongValue() < 0)
        return std::nullopt;
    return number->unsignedLongLongValue();
}

void AudioBackEnd::handleInterruption(const sim::Notification& notification) {
    const auto type = unsignedEntry(notification, sim::AVAudioSessionInterruptionTypeKey);
    if (!type)
        return;
    ZVLogger::debug(detailed() ? line("handleInterruption", "Interruption event received: " + std::to_string(*type))
                               : line("handleInterruption", "Interruption event received"));
    // A type that is neither began nor ended is logged above and otherwise ignored.
    if (*type == sim::AVAudioSessionInterruptionTypeBegan)
        beginInterruption();
    else if (*type == sim::AVAudioSessionInterruptionTypeEnded)
        endInterruption();
}

void AudioBackEnd::beginInterruption() {
    // Set before the stop is queued, so an application activation that follows at once already
    // finds the interruption.
    isInterrupted_.store(true);
    stopForInterruption();
}

void AudioBackEnd::endInterruption() {
    ZVLogger::debug(line("endInterruption"));
    // Runs while isInterrupted_ is still true, so the derived back end can drop its scheduled work
    // before the state changes.
    interruptionEnding();
    isInterrupted_.store(false);
    // Decided on the queue, after any stop queued by the beginning: an end that overtakes its
    // beginning's stop still starts the engine again.
    submit([](AudioBackEnd& self) {
        // The interruption's stop keeps engineShouldRun_, so true here means the host still wants
        // audio, and a host's own stop leaves it false and prevents the start. The second test
        // makes repeated ends harmless: if two were queued and the first started the I/O, the
        // second returns.
        if (!self.engineShouldRun_.load() || self.isIORunning())
            return;
        if (self.detailed())
            ZVLogger::debug(self.line("endInterruption", "starting engine"));
        self.startEngine();
    });
}

void AudioBackEnd::handleAppDidBecomeActive() {
    ZVLogger::debug(line("handleAppDidBecomeActive"));
    // Covers an interruption still marked as open when the application becomes active. The flag is
    // not tested again after the delay; if the end notification arrives meanwhile,
    // endInterruption() runs twice and its queued checks decide.
    if (!isInterrupted_.load())
        return;
    ZVLogger::debug(line("handleAppDidBecomeActive", "engine is interrupted, ending interruption"));
    submitAfter(kEndInterruptionDelay, [](AudioBackEnd& self) { self.endInterruption(); });
}

void AudioBackEnd::handleAppWillEnterForeground() {
    ZVLogger::debug(line("handleAppWillEnterForeground"));
    if (!isInBackground_.load())
        return;
    ZVLogger::debug(line("handleAppWillEnterForeground", "engine is backgrounded, ending interruption"));
    // Cleared at once and not after the delay, so a second foreground notification returns above
    // without queuing another end.
    isInBackground_.store(false);
    // Done whether or not an interruption was recorded, so an engine that stopped in the
    // background is started again if it should still run.
    submitAfter(kEndInterruptionDelay, [](AudioBackEnd& self) { self.endInterruption(); });
}

void AudioBackEnd::handleAppDidEnterBackground() {
    ZVLogger::debug(line("handleAppDidEnterBackground"));
    // Only marks the state for the next return to the foreground; the engine is left as it is.
    isInBackground_.store(true);
}

void AudioBackEnd::handleMediaServicesReset() { ZVLogger::debug(line("handleMediaServicesReset")); }

void AudioBackEnd::handleRouteChange(const sim::Notification& notification) {
    const char* op = "handleRouteChange";
    if (detailed())
        ZVLogger::debug(line(op));
    const auto reason = unsignedEntry(notification, sim::AVAudioSessionRouteChangeReasonKey);
    // Without a reason nothing is updated: the recorded route and the echo-cancellation state stay
    // as they were.
    if (!reason) {
        ZVLogger::error(line(op, detailed() ? "error: Reason key not present" : "handleRouteChange error: Reason key not present"));
        return;
    }
    const std::string reasonText = Text::routeChangeReason(*reason);
    ZVLogger::debug(line(op, detailed() ? "reason = " + reasonText : "handleRouteChange " + reasonText));
    // Must come before the echo-cancellation check, which reads the output type that this call
    // records.
    const bool portsChanged = checkAudioPortsHaveChanged();
    ZVLogger::debug(line(op, detailed() ? std::string("audioPortsChanged = ") + Text::boolText(portsChanged)
                                        : std::string("updating echo cancellation")));
    // Evaluated on every route change with a reason, even when the port types stayed the same.
    setNeedsEchoCancellation(checkNeedsEchoCancellation(shouldRecord_.load(), currentRouteOutputType()));
    // Only a new route whose voice-processing decision differs from what the I/O uses restarts.
    bool restart = false;
    // The detailed form asks for the voice-processing decision each time because it logs the
    // result; the brief form skips it when the ports did not change. Both reach the same restart
    // rule.
    if (detailed()) {
        ZVLogger::debug(line(op, std::string("needsEchoCancellation = ") + Text::boolText(needsEchoCancellation_.load())));
        const bool ioUses = ioUsesVoiceProcessing();
        const bool vpioChangeHappened = ioUses != shouldUseVoiceProcessing();
        ZVLogger::debug(line(op, std::string("audioIO.isVoiceProcessingEnabled = ") + Text::boolText(ioUses) +
                                     " vpioChangeHappened " + Text::boolText(vpioChangeHappened)));
        // For example, changed ports with I/O using voice processing and a decision of false give
        // true; the same ports, or a decision of true, give false and the audio plays on.
        restart = portsChanged && vpioChangeHappened;
    } else {
        restart = portsChanged && ioUsesVoiceProcessing() != shouldUseVoiceProcessing();
    }
    if (restart) {
        ZVLogger::debug(line(op, detailed() ? "triggering restart" : "handleRouteChange triggering start"));
        restartIfNeeded();
    }
}

bool AudioBackEnd::checkAudioPortsHaveChanged() {
    const char* op = "checkAudioPortsHaveChanged";
    if (detailed())
        ZVLogger::debug(line(op));
    // Read from the session itself, while the two values below are the ones recorded last.
    const auto [newOutput, newInput] = AudioRouteTracker::sessionRoute();
    const auto output = currentRouteOutputType();
    const auto input = currentRouteInputType();
    // Compares port types, not devices: swapping one headset for another of the same type counts
    // as no change. Two absent ports are equal as well.
    if (newOutput == output && newInput == input) {
        std::string text = "Input and output route types did not change";
        if (detailed())
            text += ", currentRouteOutputType = " + Text::optionalText(output) +
                    " currentRouteInputType = " + Text::optionalText(input);
        ZVLogger::debug(line(op, text));
        return false;
    }
    std::string text = "Input or output route types did change";
    if (detailed())
        text += ", currentRouteOutputType = " + Text::optionalText(output) +
                " newRouteOutputType = " + Text::optionalText(newOutput) +
                " currentRouteInputType = " + Text::optionalText(input) +
                " newRouteInputType = " + Text::optionalText(newInput);
    ZVLogger::debug(line(op, text));
    // Both setters are called even if one type changed; the setter for the unchanged type tells
    // the delegate nothing. Between the two calls the recorded route pairs the new output with the
    // old input.
    setCurrentRouteOutputType(newOutput);
    setCurrentRouteInputType(newInput);
    return true;
}

} // namespace zentrova
