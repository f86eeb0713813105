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
    : directories_(directories), account_(walk(directories)) {}

std::string AssetSpace::nameOf(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        return path;
    const fs::path normal = absolute.lexically_normal();
    const fs::path folder = fs::weakly_canonical(normal.parent_path(), error);
    return error ? normal.string() : (folder / normal.filename()).string();
}

void AssetSpace::Account::set(const std::string& name) {
    struct stat status {};
    const bool regular = ::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                         !PartialUpload::isName(fs::path(name).filename().string());
    const Key now{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    const auto held = names.find(name);
    if (held != names.end() && (!regular || !(held->second == now))) {
        // The name no longer holds the file counted for it: that file goes with its last name.
        const auto file = files.find(held->second);
        if (file != files.end() && --file->second.names == 0) {
            stored -= file->second.size;
            files.erase(file);
        }
        names.erase(held);
    }
    if (!regular)
        return;
    File& file = files[now];
    if (names.emplace(name, now).second)
        ++file.names;
    stored = stored - file.size + static_cast<uint64_t>(status.st_size);
    file.size = static_cast<uint64_t>(status.st_size);
}

AssetSpace::Account AssetSpace::walk(const std::vector<std::string>& directories) {
    Account account;
    for (std::size_t i = 0; i < directories.size(); ++i) {
        // One inside another (or the same twice) is walked with the outer one.
        bool nested = directories[i].empty();
        for (std::size_t j = 0; j < directories.size() && !nested; ++j)
            nested = j != i && containsLexically(directories[j], directories[i]) &&
                     (directories[j] != directories[i] || j < i);
        if (nested)
            continue;
        std::error_code error;
        // The names below a canonical folder, links not followed, are the names settle keeps.
        const fs::path root = fs::weakly_canonical(directories[i], error);
        for (auto it = fs::recursive_directory_iterator(error ? fs::path(directories[i]) : root,
                                                        fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code entryError;
            if (!it->is_symlink(entryError) && it->is_regular_file(entryError))
                account.set(it->path().string());
        }
    }
    return account;
}

uint64_t AssetSpace::getStoredBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return account_.stored;
}

uint64_t AssetSpace::getReservedBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reserved_;
}

bool AssetSpace::reserve(uint64_t bytes, uint64_t limit, uint64_t& total) {
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    const std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t taken = account_.stored + std::min(reserved_, largest - account_.stored);
    total = taken + std::min(bytes, largest - taken);
    if (limit != 0 && bytes != 0 && (bytes > limit || taken > limit - bytes))
        return false;
    reserved_ += std::min(bytes, largest - reserved_);
    return true;
}

bool AssetSpace::reserveUnknown(uint64_t limit, uint64_t& total) {
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    const std::lock_guard<std::mutex> lock(mutex_);
    total = account_.stored + std::min(reserved_, largest - account_.stored);
    return limit == 0 || total <= limit;
}

void AssetSpace::settle(uint64_t reservedBytes, const std::string& path) {
    const std::string name = nameOf(path);
    const std::lock_guard<std::mutex> lock(mutex_);
    reserved_ -= std::min(reservedBytes, reserved_);
    // Looked at under the lock: a delete or another write settled beside this one cannot be
    // undone by a look taken before it.
    account_.set(name);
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
    Account found = walk(directories_);
    const int64_t wrong = static_cast<int64_t>(account_.stored) - static_cast<int64_t>(found.stored);
    if (wrong != 0)
        Logger::warning("[AssetSpace] The asset directories hold " + std::to_string(found.stored) +
                        " bytes, not the " + std::to_string(account_.stored) + " counted; counting " +
                        std::to_string(found.stored) + " from now on (files were changed outside the server)");
    account_ = std::move(found);
    return wrong;
}

} // namespace zentrova
