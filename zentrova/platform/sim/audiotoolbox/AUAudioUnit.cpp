/*
 * Keeps a process-wide table of unit makers keyed by component description, and builds units from
 * it. Registering replaces or appends an entry under the table's mutex. Instantiating copies the
 * matching entry, runs its maker with the mutex released, initialises the new unit and reports
 * through the completion before returning. The completion is called exactly once on each path,
 * with either a unit or an error.
 */
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnit.h>

#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitControls.h>

#include <mutex>
#include <vector>

namespace zentrova::sim {
namespace {

struct Registration {
    AudioComponentDescription description;
    std::string name;
    uint32_t version = 0;
    AUAudioUnit::Maker maker;
};

// The mutex guards the entries; hold it for each read or write of them.
struct Registry {
    std::mutex mutex;
    std::vector<Registration> entries;
};

// Allocated on first use and never deleted, so the table stays usable while other static objects
// are being destroyed.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

// Only type, subtype and manufacturer form the key; descriptions that differ in other fields name
// the same entry.
bool sameComponent(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

// The registration of the description, copied out of the lock.
bool findRegistration(const AudioComponentDescription& description, Registration* found) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (const auto& entry : registry().entries) {
        if (sameComponent(entry.description, description)) {
            *found = entry;
            return true;
        }
    }
    return false;
}

} // namespace

bool AUAudioUnit::initWithComponentDescription(const AudioComponentDescription& description,
                                               AudioComponentInstantiationOptions, std::shared_ptr<NSError>* error) {
    // Taking the armed failure uses it up, so the next construction succeeds unless another is
    // armed. On failure description_ keeps its earlier value.
    if (auto failure = AUAudioUnitControls::takeFailure(AUAudioUnitControls::Step::UnitConstruction)) {
        if (error != nullptr)
            *error = std::move(failure);
        return false;
    }
    description_ = description;
    return true;
}

void AUAudioUnit::registerSubclass(Maker maker, const AudioComponentDescription& description, const std::string& name,
                                   uint32_t version) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    // Replacing in place keeps at most one entry per key, which lets a lookup stop at its first
    // match.
    for (auto& entry : registry().entries) {
        if (sameComponent(entry.description, description)) {
            entry = Registration{description, name, version, std::move(maker)};
            return;
        }
    }
    registry().entries.push_back(Registration{description, name, version, std::move(maker)});
}

std::string AUAudioUnit::registeredName(const AudioComponentDescription& description) {
    Registration found;
    return findRegistration(description, &found) ? found.name : std::string();
}

void AUAudioUnit::instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                              const Completion& completion) {
    Registration found;
    if (!findRegistration(description, &found) || !found.maker) {
        completion(nullptr, NSError::withDescription(NSOSStatusErrorDomain, kAudioComponentErr_UnsupportedType,
                                                     "No audio unit is registered for the component description."));
        return;
    }
    // The maker and the initialiser run on a copy of the entry without the mutex, so either may
    // register or look up units without deadlock.
    std::shared_ptr<AUAudioUnit> unit = found.maker();
    std::shared_ptr<NSError> error;
    if (unit == nullptr || !unit->initWithComponentDescription(description, options, &error)) {
        // Covers a maker that returned null and an override that failed without setting an error,
        // so a failed completion still carries one.
        if (error == nullptr)
            error = NSError::withDescription(NSOSStatusErrorDomain, kAudioUnitErr_FailedInitialization,
                                             "The audio unit could not be initialized.");
        completion(nullptr, error);
        return;
    }
    completion(unit, nullptr);
}

} // namespace zentrova::sim
