#include <zentrova/objects/AssetSpace.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/PartialUpload.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace zentrova {

namespace fs = std::filesystem;

namespace {

bool containsLexically(const std::string& directory, const std::string& path) {
    const fs::path relative = fs::path(path).lexically_relative(directory);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

AssetSpace::AssetSpace(const std::vector<std::string>& directories)
    : directories_(directories), files_(walk(directories)), stored_(total(files_)) {}

AssetSpace::FileState AssetSpace::stateOf(const std::string& path) {
    FileState state;
    struct stat status {};
    if (path.empty() || ::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        PartialUpload::isName(fs::path(path).filename().string()))
        return state;
    state.device = static_cast<uint64_t>(status.st_dev);
    state.inode = static_cast<uint64_t>(status.st_ino);
    state.size = static_cast<uint64_t>(status.st_size);
    state.regular = true;
    return state;
}

AssetSpace::Files AssetSpace::walk(const std::vector<std::string>& directories) {
    Files files;
    for (std::size_t i = 0; i < directories.size(); ++i) {
        // One inside another (or the same twice) is walked with the outer one.
        bool nested = directories[i].empty();
        for (std::size_t j = 0; j < directories.size() && !nested; ++j)
            nested = j != i && containsLexically(directories[j], directories[i]) &&
                     (directories[j] != directories[i] || j < i);
        if (nested)
            continue;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(directories[i], fs::directory_options::skip_permission_denied,
                                                        error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code entryError;
            if (it->is_symlink(entryError) || !it->is_regular_file(entryError))
                continue;
            // Hard links to one file are one file, as `du -b` counts them.
            if (const FileState state = stateOf(it->path().string()); state.regular)
                files[Key{state.device, state.inode}] = state.size;
        }
    }
    return files;
}

uint64_t AssetSpace::total(const Files& files) {
    uint64_t sum = 0;
    for (const auto& [key, size] : files)
        sum += size;
    return sum;
}

uint64_t AssetSpace::getStoredBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
}

uint64_t AssetSpace::getReservedBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reserved_;
}

bool AssetSpace::reserve(uint64_t bytes, uint64_t limit, uint64_t& total) {
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    const std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t taken = stored_ + std::min(reserved_, largest - stored_);
    total = taken + std::min(bytes, largest - taken);
    if (limit != 0 && bytes != 0 && (bytes > limit || taken > limit - bytes))
        return false;
    reserved_ += std::min(bytes, largest - reserved_);
    return true;
}

bool AssetSpace::reserveUnknown(uint64_t limit, uint64_t& total) {
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    const std::lock_guard<std::mutex> lock(mutex_);
    total = stored_ + std::min(reserved_, largest - stored_);
    return limit == 0 || total <= limit;
}

void AssetSpace::settle(uint64_t reservedBytes, const FileState& before, const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const FileState now = stateOf(path);
    reserved_ -= std::min(reservedBytes, reserved_);
    const Key was{before.device, before.inode};
    const Key is{now.device, now.inode};
    if (before.regular && (!now.regular || !(was == is))) {
        // The file the write replaced (or a delete removed) is no longer at its name.
        if (const auto found = files_.find(was); found != files_.end()) {
            stored_ -= found->second;
            files_.erase(found);
        }
    }
    if (now.regular) {
        uint64_t& counted = files_[is];
        stored_ = stored_ - counted + now.size;
        counted = now.size;
    }
}

void AssetSpace::release(uint64_t reservedBytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    reserved_ -= std::min(reservedBytes, reserved_);
}

int64_t AssetSpace::rescan() {
    // An account made without directories has nothing to walk.
    if (directories_.empty())
        return 0;
    // Walked under the lock: a write settled during the walk could otherwise be lost from it.
    const std::lock_guard<std::mutex> lock(mutex_);
    Files found = walk(directories_);
    const uint64_t walked = total(found);
    const int64_t wrong = static_cast<int64_t>(stored_) - static_cast<int64_t>(walked);
    if (wrong != 0)
        Logger::warning("[AssetSpace] The asset directories hold " + std::to_string(walked) + " bytes, not the " +
                        std::to_string(stored_) + " counted; counting " + std::to_string(walked) +
                        " from now on (files were changed outside the server)");
    files_ = std::move(found);
    stored_ = walked;
    return wrong;
}

} // namespace zentrova
