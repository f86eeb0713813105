/*
 * Queues failures that tests arm and hands them out to the bus and unit classes, one per matching
 * step. Arming, taking and clearing share one mutex-guarded queue.
 */
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitControls.h>

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <deque>
#include <mutex>
#include <utility>

namespace zentrova::sim {
namespace {

struct Armed {
    std::mutex mutex;
    std::deque<std::pair<AUAudioUnitControls::Step, std::shared_ptr<NSError>>> failures;
};

// Never deleted, so it can still be used during static destruction.
Armed& armed() {
    static Armed* instance = new Armed();
    return *instance;
}

} // namespace

void AUAudioUnitControls::failNext(Step step, std::shared_ptr<NSError> error) {
    if (error == nullptr)
        error = NSError::withDescription(NSOSStatusErrorDomain, kAudioUnitErr_FailedInitialization,
                                         "The audio unit could not be initialized.");
    std::lock_guard<std::mutex> lock(armed().mutex);
    armed().failures.emplace_back(step, std::move(error));
}

void AUAudioUnitControls::reset() {
    std::lock_guard<std::mutex> lock(armed().mutex);
    armed().failures.clear();
}

// Removes the oldest failure of this step and leaves the others in order. With bus A, unit B and
// bus C armed, a bus creation takes A, and B and C remain.
std::shared_ptr<NSError> AUAudioUnitControls::takeFailure(Step step) {
    std::lock_guard<std::mutex> lock(armed().mutex);
    auto& failures = armed().failures;
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->first == step) {
            auto error = std::move(it->second);
            failures.erase(it);
            return error;
        }
    }
    return nullptr;
}

} // namespace zentrova::sim
