/*
 * Keeps the last recorded output and input port types and reports changes to a weakly held
 * delegate. Values arrive either in bulk from the shared session, silently, or one at a time
 * through the setters, which compare, store and then notify. The headphone and Bluetooth questions
 * are answered from the recorded output, not from the live route, so they are only as fresh as the
 * last recording. One mutex guards both types and the delegate.
 */
#include <zentrova/platform/apple/audio/AudioRouteTracker.h>

#include <zentrova/platform/apple/audio/RouteChangeDelegate.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>

namespace zentrova {

AudioRouteTracker::PortType AudioRouteTracker::firstPortType(const sim::AVAudioSessionPorts& ports) {
    if (ports.empty())
        return std::nullopt;
    return ports.front()->portType();
}

AudioRouteTracker::Ports AudioRouteTracker::sessionRoute() {
    const auto route = sim::AVAudioSession::sharedInstance()->currentRoute();
    return Ports{firstPortType(route->outputs()), firstPortType(route->inputs())};
}

void AudioRouteTracker::recordSessionRoute() {
    // The session is queried before the lock is taken, so mutex_ covers only the two assignments.
    Ports ports = sessionRoute();
    std::lock_guard lock(mutex_);
    output_ = std::move(ports.output);
    input_ = std::move(ports.input);
}

AudioRouteTracker::PortType AudioRouteTracker::outputType() const {
    std::lock_guard lock(mutex_);
    return output_;
}

AudioRouteTracker::PortType AudioRouteTracker::inputType() const {
    std::lock_guard lock(mutex_);
    return input_;
}

// Comparing and storing under one lock means that two threads setting the same new type cause one
// notification. Going from absent to absent counts as no change.
void AudioRouteTracker::setOutputType(PortType type, AudioEngineProtocol& engine) {
    std::shared_ptr<RouteChangeDelegate> told;
    {
        std::lock_guard lock(mutex_);
        if (output_ == type)
            return;
        output_ = type;
        // Locking the weak pointer gives a strong reference that keeps the delegate alive through
        // the call made after the mutex is released.
        told = delegate_.lock();
    }
    if (told)
        told->outputRouteChanged(engine, type.value_or("None"));
}

void AudioRouteTracker::setInputType(PortType type, AudioEngineProtocol& engine) {
    std::shared_ptr<RouteChangeDelegate> told;
    {
        std::lock_guard lock(mutex_);
        if (input_ == type)
            return;
        input_ = type;
        told = delegate_.lock();
    }
    if (told)
        told->inputRouteChanged(engine, type.value_or("None"));
}

std::shared_ptr<RouteChangeDelegate> AudioRouteTracker::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void AudioRouteTracker::setDelegate(std::weak_ptr<RouteChangeDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// An absent output compares unequal to the port name, so the answer is false.
bool AudioRouteTracker::isOutputA2DP() const { return outputType() == PortType(sim::AVAudioSessionPortBluetoothA2DP); }

bool AudioRouteTracker::isOutputBluetooth() const {
    const auto output = outputType();
    return output && (*output == sim::AVAudioSessionPortBluetoothHFP || *output == sim::AVAudioSessionPortBluetoothA2DP);
}

bool AudioRouteTracker::isUsingHeadphones() const {
    const auto output = outputType();
    return output && (*output == sim::AVAudioSessionPortHeadphones || *output == sim::AVAudioSessionPortBluetoothA2DP ||
                      *output == sim::AVAudioSessionPortBluetoothHFP);
}

} // namespace zentrova
