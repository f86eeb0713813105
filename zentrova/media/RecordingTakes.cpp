#include <zentrova/media/RecordingTakes.h>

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

// The file the path leads to, as far as the system resolves it now: two spellings of one file
// (a link, "./", "..") are one.
std::string resolved(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return std::filesystem::path(path).lexically_normal().string();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : canonical).string();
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

std::optional<std::string> RecordingTakes::claim(RecordingTake& take, const std::string& path) {
    const std::string file = resolved(path);
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    for (const std::shared_ptr<RecordingTake>& other : r.takes) {
        if (other.get() == &take || other->getRecorder() == nullptr || other->getRecorder() == take.getRecorder())
            continue;
        if (other->getTarget() == file)
            return other->getRecorderName();
    }
    take.setTarget(file);
    return std::nullopt;
}

void RecordingTakes::release(RecordingTake& take) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    take.setTarget(std::string());
}

std::vector<std::shared_ptr<RecordingTake>> RecordingTakes::list() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> locked(r.mutex);
    return r.takes;
}

} // namespace zentrova
