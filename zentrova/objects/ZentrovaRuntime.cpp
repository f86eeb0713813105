#include <zentrova/objects/ZentrovaRuntime.h>

#include <zentrova/core/PlatformInfo.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/objects/AssetPathPolicy.h>
#include <zentrova/objects/AssetSpace.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>

namespace zentrova {

namespace {

std::atomic<bool> initialized{false};
std::atomic<bool> filePathsRestricted{false};
std::atomic<const AssetPathPolicy*> assetPathPolicy{nullptr};

// Never destroyed, so objects that die during static destruction can still ask.
struct TemporaryDirectory {
    std::mutex mutex;
    std::string path;
    // The platform's, asked for when first needed.
    bool platformsWhenAsked = false;
};

TemporaryDirectory& temporaryDirectory() {
    static auto* directory = new TemporaryDirectory();
    return *directory;
}

} // namespace

bool ZentrovaRuntime::isInitialized() {
    return initialized.load(std::memory_order_acquire);
}

void ZentrovaRuntime::setInitialized() {
    initialized.store(true, std::memory_order_release);
}

std::string ZentrovaRuntime::getTemporaryDirectoryPath() {
    TemporaryDirectory& directory = temporaryDirectory();
    const std::lock_guard<std::mutex> lock(directory.mutex);
    if (directory.platformsWhenAsked) {
        directory.path = PlatformInfo::getTemporaryDirectoryPath();
        directory.platformsWhenAsked = false;
    }
    return directory.path;
}

void ZentrovaRuntime::setTemporaryDirectoryPath(const std::string& path) {
    TemporaryDirectory& directory = temporaryDirectory();
    const std::lock_guard<std::mutex> lock(directory.mutex);
    directory.path = path;
    directory.platformsWhenAsked = false;
}

void ZentrovaRuntime::usePlatformTemporaryDirectory() {
    TemporaryDirectory& directory = temporaryDirectory();
    const std::lock_guard<std::mutex> lock(directory.mutex);
    directory.path.clear();
    directory.platformsWhenAsked = true;
}

void ZentrovaRuntime::setAssetPathPolicy(const AssetPathPolicy* policy) {
    assetPathPolicy.store(policy, std::memory_order_release);
}

void ZentrovaRuntime::setFilePathsRestricted(bool restricted) {
    filePathsRestricted.store(restricted, std::memory_order_release);
}

bool ZentrovaRuntime::areFilePathsRestricted() {
    return filePathsRestricted.load(std::memory_order_acquire);
}

Result<std::string> ZentrovaRuntime::resolveFilePath(const std::string& path) {
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    if (policy == nullptr)
        return path;
    return policy->resolvePath(path);
}

Result<std::string> ZentrovaRuntime::checkFilePath(const std::string& path, bool temporaryFile) {
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    const bool restricted = areFilePathsRestricted();
    if (policy == nullptr) {
        if (restricted)
            return Error{"Permission denied to use file path: " + path};
        return path;
    }
    const Result<std::string> resolved = policy->resolvePath(path);
    if (resolved.isError() || !restricted)
        return resolved;
    return policy->checkFilePath(resolved.value(), temporaryFile ? getTemporaryDirectoryPath() : std::string());
}

namespace {

// Whether a refusal may have the directories walked again: at most once in RESCAN_SECONDS, so a
// peer that asks for too much again and again cannot keep a processor busy with walks.
bool rescanDue() {
    static std::atomic<int64_t> last{std::numeric_limits<int64_t>::min() / 2};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t seen = last.load();
    return now - seen >= ZentrovaRuntime::RESCAN_SECONDS && last.compare_exchange_strong(seen, now);
}

} // namespace

std::optional<Error> ZentrovaRuntime::reserveAssetSpace(uint64_t bytes, const std::vector<std::string>& paths,
                                                        AssetSpaceReservation& reservation) {
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    if (policy == nullptr) {
        reservation = AssetSpaceReservation();
        return std::nullopt;
    }
    return reserveAssetSpace(*policy, bytes, paths, reservation);
}

std::optional<Error> ZentrovaRuntime::reserveAssetSpaceOfUnknownSize(const std::vector<std::string>& paths,
                                                                     AssetSpaceReservation& reservation) {
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    if (policy == nullptr) {
        reservation = AssetSpaceReservation();
        return std::nullopt;
    }
    return reserve(*policy, std::nullopt, paths, reservation);
}

std::optional<Error> ZentrovaRuntime::reserveAssetSpace(const AssetPathPolicy& policy, uint64_t bytes,
                                                        const std::vector<std::string>& paths,
                                                        AssetSpaceReservation& reservation) {
    return reserve(policy, bytes, paths, reservation);
}

std::optional<Error> ZentrovaRuntime::reserve(const AssetPathPolicy& policy, std::optional<uint64_t> bytes,
                                              const std::vector<std::string>& paths,
                                              AssetSpaceReservation& reservation) {
    reservation = AssetSpaceReservation();
    std::vector<std::string> inside;
    for (const std::string& path : paths) {
        if (policy.isPathWithinAssetDirectories(path))
            inside.push_back(path);
    }
    if (!paths.empty() && inside.empty())
        return std::nullopt;
    const uint64_t limit = ResourceLimits::get().maxOutputBytes;
    AssetSpace& space = policy.getAssetSpace();
    // The whole of what the write leaves, also over files it replaces: each new file is written
    // beside its name and renamed over the file there only when complete, so until then the
    // directories hold both. Settled once in place, the name counts the new file instead of the old
    // one and the reservation goes back: what stays counted is the net change, read from the disk.
    uint64_t total = 0;
    const bool admitted = bytes ? space.reserve(*bytes, limit, total) : space.reserveUnknown(limit, total);
    if (!admitted) {
        // Answered from the account as it stands; the walk that may correct it runs on a thread
        // of its own, so an HTTP upload's head on the network thread never waits for a walk,
        // however many files the directories hold. A write asked for after it sees its figure.
        if (rescanDue())
            space.startRescan();
        std::string message = ResourceLimits::refusal("A total of " + std::to_string(total) +
                                                          " bytes in the asset directories (@system, @user, @output)",
                                                      std::to_string(limit) + " bytes", "maxOutputBytes");
        // A replacement that would fit without the file it replaces: the total counts both, since
        // the old file stays until the new one takes its name, and the way out is to delete it.
        std::string replaced;
        uint64_t replacedBytes = 0;
        for (const std::string& path : inside) {
            struct stat status {};
            if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                replaced += (replaced.empty() ? "'" : ", '") + path + "'";
                replacedBytes += static_cast<uint64_t>(status.st_size);
            }
        }
        if (replacedBytes != 0 && total - std::min(total, replacedBytes) <= limit)
            message += ": the new file is written beside " + replaced + " (" + std::to_string(replacedBytes) +
                       " bytes), which counts until the new one takes its name; delete it first to make room";
        return Error{message};
    }
    reservation = AssetSpaceReservation(space, bytes.value_or(0));
    for (const std::string& path : inside)
        reservation.watch(path);
    return std::nullopt;
}

std::optional<Error> ZentrovaRuntime::checkAssetSpace(uint64_t bytes, const std::vector<std::string>& paths) {
    if (ResourceLimits::get().maxOutputBytes == 0)
        return std::nullopt;
    AssetSpaceReservation reservation;
    std::optional<Error> refusal = reserveAssetSpace(bytes, paths, reservation);
    // Nothing is written: the files the reservation watches did not change.
    return refusal;
}

filesystem::OutputFile ZentrovaRuntime::createOutputFile(const std::string& checkedPath) {
    if (!areFilePathsRestricted())
        return filesystem::OutputFile::atPath(checkedPath);
    // The path was checked as text; a link or a rename since (or a dangling link, which the check
    // takes for a new name) must not carry the file outside: it is made below its asset directory.
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    std::string name;
    ConfinedDirectory directory = policy != nullptr ? policy->openOutputDirectory(checkedPath, name) : ConfinedDirectory();
    if (!directory.isOpen()) {
        // Files of our own making directly in the SDK temporary directory, which checkFilePath
        // admits for them (no peer names a path there).
        std::string temporary = getTemporaryDirectoryPath();
        while (temporary.size() > 1 && temporary.back() == '/')
            temporary.pop_back();
        const std::size_t slash = checkedPath.rfind('/');
        if (!temporary.empty() && slash != std::string::npos && checkedPath.compare(0, slash, temporary) == 0 &&
            slash == temporary.size()) {
            directory = ConfinedDirectory(temporary);
            name = checkedPath.substr(slash + 1);
        }
    }
    return filesystem::OutputFile::inDirectory(std::move(directory), name);
}

bool ZentrovaRuntime::writeOutputFile(const std::string& checkedPath, const void* data, uint64_t size) {
    AssetSpaceReservation reservation;
    if (const std::optional<Error> full = reserveAssetSpace(size, {checkedPath}, reservation)) {
        ResourceLimits::keepRefusal(full->message);
        return false;
    }
    filesystem::OutputFile file = createOutputFile(checkedPath);
    return file.write(data, size) && file.commit();
}

} // namespace zentrova
