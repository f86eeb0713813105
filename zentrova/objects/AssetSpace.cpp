#include <zentrova/objects/AssetSpace.h>

#include <zentrova/core/PartialUpload.h>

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

AssetSpace::AssetSpace(const std::vector<std::string>& directories) : stored_(walk(directories)) {}

uint64_t AssetSpace::walk(const std::vector<std::string>& directories) {
    uint64_t stored = 0;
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
            if (it->is_symlink(entryError) || !it->is_regular_file(entryError) ||
                PartialUpload::isName(it->path().filename().string()))
                continue;
            const uintmax_t size = it->file_size(entryError);
            if (!entryError)
                stored += size;
        }
    }
    return stored;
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

void AssetSpace::settle(uint64_t reservedBytes, int64_t storedChange) {
    const std::lock_guard<std::mutex> lock(mutex_);
    reserved_ -= std::min(reservedBytes, reserved_);
    if (storedChange >= 0)
        stored_ += static_cast<uint64_t>(storedChange);
    else
        stored_ -= std::min(stored_, static_cast<uint64_t>(-(storedChange + 1)) + 1);
}

} // namespace zentrova
