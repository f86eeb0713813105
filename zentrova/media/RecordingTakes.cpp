#include <zentrova/media/RecordingTakes.h>

#include <zentrova/core/FileIdentity.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace zentrova {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<RecordingTake>> takes;
};

// Never destroyed: recorders may still be destroyed while static objects are torn down at exit.
Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

} // namespace

std::shared_ptr<RecordingTake> RecordingTakes::begin(RecorderNode& recorder, const std::string& name) {
    auto take = std::make_shared<RecordingTake>(&recorder, name);
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    r.takes.push_back(take);
    return take;
}

void RecordingTakes::drop(const RecordingTake& take) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    std::erase_if(r.takes, [&take](const std::shared_ptr<RecordingTake>& held) { return held.get() == &take; });
}

std::optional<std::string> RecordingTakes::claim(RecordingTake& take, const std::string& path, bool byProgram) {
    // Resolved by the system, as every claim is compared: two spellings of one file (a link, "./",
    // "..", a folder seen through a bind mount) are one.
    const filesystem::FileIdentity file = filesystem::FileIdentity::of(path);
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    for (const std::shared_ptr<RecordingTake>& other : r.takes) {
        if (!byProgram)
            break;
        if (other.get() == &take || other->getRecorder() == nullptr || other->getRecorder() == take.getRecorder())
            continue;
        const std::string target = other->getTarget();
        if (!target.empty() && filesystem::FileIdentity::of(target).isSameFile(file))
            return other->getRecorderName();
    }
    // Kept absolute: the claim holds the same file whatever folder the process moves to.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    take.setTarget(error ? path : absolute.lexically_normal().string());
    return std::nullopt;
}

void RecordingTakes::release(RecordingTake& take) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    take.setTarget(std::string());
}

void RecordingTakes::saved(RecordingTake& take) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    const filesystem::FileIdentity file = filesystem::FileIdentity::of(take.getTarget());
    for (const std::shared_ptr<RecordingTake>& other : r.takes) {
        if (other.get() != &take && other->getState() == RecordingTake::State::Saved &&
            !other->getTarget().empty() && filesystem::FileIdentity::of(other->getTarget()).isSameFile(file))
            other->setTarget(std::string());
    }
    take.saved();
}

std::vector<std::shared_ptr<RecordingTake>> RecordingTakes::list() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    return r.takes;
}

} // namespace zentrova
