#include <zentrova/platform/sim/avfaudio/AVAudioEngineControls.h>

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace zentrova::sim {
namespace {

struct Armed {
    std::mutex mutex;
    std::deque<std::pair<AVAudioEngineControls::Operation, std::string>> failures;
    std::atomic<bool> outputAvailable{true};
};

Armed& armed() {
    static Armed* instance = new Armed();
    return *instance;
}

} // namespace

void AVAudioEngineControls::failNext(Operation operation, const std::string& description) {
    std::lock_guard<std::mutex> lock(armed().mutex);
    armed().failures.emplace_back(operation, description);
}

void AVAudioEngineControls::setOutputAvailable(bool available) {
    armed().outputAvailable.store(available);
}

bool AVAudioEngineControls::outputAvailable() {
    return armed().outputAvailable.load();
}

void AVAudioEngineControls::reset() {
    std::lock_guard<std::mutex> lock(armed().mutex);
    armed().failures.clear();
    armed().outputAvailable.store(true);
}

std::shared_ptr<NSError> AVAudioEngineControls::takeFailure(Operation operation) {
    std::lock_guard<std::mutex> lock(armed().mutex);
    auto& failures = armed().failures;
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
