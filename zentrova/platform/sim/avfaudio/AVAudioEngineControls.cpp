/*
 * Keeps one process-wide set of faults that engines and I/O nodes consult when they start or
 * switch voice processing. Failures wait in a queue under a mutex until an operation takes them,
 * while the output flag is an atomic that can be read without it.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioEngineControls.h>

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace zentrova::sim {
namespace {

struct ArmedEngineFaults {
    std::mutex mutex;
    std::deque<std::pair<AVAudioEngineControls::Operation, std::string>> failures;
    std::atomic<bool> outputAvailable{true};
};

// Allocated once and never freed, so it stays usable for engines destroyed during program exit.
ArmedEngineFaults& armedEngineFaults() {
    static ArmedEngineFaults* instance = new ArmedEngineFaults();
    return *instance;
}

} // namespace

// Calls accumulate: arming Start twice makes the next two starts fail.
void AVAudioEngineControls::failNext(Operation operation, const std::string& description) {
    std::lock_guard<std::mutex> lock(armedEngineFaults().mutex);
    armedEngineFaults().failures.emplace_back(operation, description);
}

void AVAudioEngineControls::setOutputAvailable(bool available) {
    armedEngineFaults().outputAvailable.store(available);
}

bool AVAudioEngineControls::outputAvailable() {
    return armedEngineFaults().outputAvailable.load();
}

void AVAudioEngineControls::reset() {
    std::lock_guard<std::mutex> lock(armedEngineFaults().mutex);
    armedEngineFaults().failures.clear();
    armedEngineFaults().outputAvailable.store(true);
}

// Takes the oldest failure armed for this operation and leaves the others in order. With
// VoiceProcessing A, Start B and Start C queued, a start takes B and A stays first.
std::shared_ptr<NSError> AVAudioEngineControls::takeFailure(Operation operation) {
    std::lock_guard<std::mutex> lock(armedEngineFaults().mutex);
    auto& failures = armedEngineFaults().failures;
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->first == operation) {
            auto error = NSError::withDescription(kErrorDomain, kAudioUnitErr_CannotDoInCurrentContext, it->second);
            failures.erase(it);
            return error;
        }
    }
    return nullptr;
}

} // namespace zentrova::sim
