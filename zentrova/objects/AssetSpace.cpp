#include <zentrova/objects/AssetSpace.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/PartialUpload.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace zentrova {

namespace fs = std::filesystem;

namespace {

bool containsLexically(const std::string& directory, const std::string& path) {
    const fs::path relative = fs::path(path).lexically_relative(directory);
    return !relative.empty() && *relative.begin() != "..";
}

// Whether a name holds a file the account counts: a regular file (the name itself, not followed),
// not one still being written.
bool countedFileAt(const std::string& name, struct stat& status) {
    return ::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           !PartialUpload::isName(fs::path(name).filename().string());
}

} // namespace

AssetSpace::AssetSpace(const std::vector<std::string>& directories)
    : directories_(directories), account_(walk(directories, nullptr)) {}

AssetSpace::~AssetSpace() {
    ending_.store(true);
    const std::lock_guard<std::mutex> walker(walkerMutex_);
    if (walker_.joinable())
        walker_.join();
}

std::string AssetSpace::nameOf(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        return path;
    const fs::path normal = absolute.lexically_normal();
    // Followed to the end, as the writers follow a path to the file they write (a link in the
    // last place included), so the name is that of the file the bytes land in.
    const fs::path landed = fs::weakly_canonical(normal, error);
    return error || landed.empty() ? normal.string() : landed.string();
}

void AssetSpace::Account::drop(const std::string& name) {
    const auto held = names.find(name);
    if (held == names.end())
        return;
    const auto file = files.find(held->second);
    if (file != files.end()) {
        std::vector<std::string>& fileNames = file->second.names;
        fileNames.erase(std::remove(fileNames.begin(), fileNames.end(), name), fileNames.end());
        if (fileNames.empty()) {
            stored -= file->second.size;
            files.erase(file);
        }
    }
    names.erase(held);
}

void AssetSpace::Account::copy(const std::string& name, const Account& other, uint64_t& nextAside) {
    drop(name);
    const auto held = other.names.find(name);
    if (held == other.names.end())
        return;
    const auto theirs = other.files.find(held->second);
    if (theirs == other.files.end())
        return;
    Key key = held->second;
    // The file the other account knew may be gone (the write replaced or removed it) and its
    // inode another file's now: unless every name here leads to it there too, the figure is kept
    // under a key no file has, so it neither merges with that file nor takes its size.
    if (const auto present = files.find(key); present != files.end())
        for (const std::string& known : present->second.names)
            if (const auto there = other.names.find(known);
                there == other.names.end() || !(there->second == key)) {
                key = Key{kAsideDevice, nextAside++};
                break;
            }
    File& file = files[key];
    stored = stored - file.size + theirs->second.size;
    file.size = theirs->second.size;
    names.emplace(name, key);
    file.names.push_back(name);
}

void AssetSpace::Account::set(const std::string& name) {
    struct stat status {};
    const bool regular = countedFileAt(name, status);
    const Key now{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    const auto held = names.find(name);
    if (held != names.end() && (!regular || !(held->second == now)))
        drop(name);
    if (!regular)
        return;
    File& file = files[now];
    // The entry is this file's only through names that still lead to it. Another name may have
    // held a file deleted or renamed outside the server whose inode this file has taken: kept, it
    // would keep this file counted after this name's delete.
    std::vector<std::string> moved;
    for (std::size_t i = 0; i < file.names.size();) {
        struct stat other {};
        const std::string& otherName = file.names[i];
        if (otherName == name ||
            (countedFileAt(otherName, other) &&
             Key{static_cast<uint64_t>(other.st_dev), static_cast<uint64_t>(other.st_ino)} == now)) {
            ++i;
            continue;
        }
        names.erase(otherName);
        moved.push_back(std::move(file.names[i]));
        file.names.erase(file.names.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (names.emplace(name, now).second)
        file.names.push_back(name);
    stored = stored - file.size + static_cast<uint64_t>(status.st_size);
    file.size = static_cast<uint64_t>(status.st_size);
    // Such a name counts for what it holds now, if anything.
    for (const std::string& other : moved)
        set(other);
}

AssetSpace::Account AssetSpace::walk(const std::vector<std::string>& directories,
                                     const std::atomic<bool>* ending) {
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
            if (ending != nullptr && ending->load(std::memory_order_relaxed))
                return account;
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

void AssetSpace::watch(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++underWay_[name];
}

void AssetSpace::settle(uint64_t reservedBytes, const std::string& path, bool watched) {
    const std::string name = nameOf(path);
    const std::lock_guard<std::mutex> lock(mutex_);
    reserved_ -= std::min(reservedBytes, reserved_);
    if (const auto writing = underWay_.find(name);
        watched && writing != underWay_.end() && --writing->second == 0)
        underWay_.erase(writing);
    // Looked at under the lock: a delete or another write settled beside this one cannot be
    // undone by a look taken before it.
    account_.set(name);
    if (walking_)
        settledDuringWalk_.insert(name);
}

void AssetSpace::release(uint64_t reservedBytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    reserved_ -= std::min(reservedBytes, reserved_);
}

bool AssetSpace::beginWalk() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An account made without directories has nothing to walk.
    if (walking_ || directories_.empty())
        return false;
    walking_ = true;
    settledDuringWalk_.clear();
    return true;
}

int64_t AssetSpace::endWalk(Account found) {
    uint64_t counted = 0;
    uint64_t held = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        walking_ = false;
        const std::unordered_set<std::string> settled = std::move(settledDuringWalk_);
        settledDuringWalk_.clear();
        if (ending_.load())
            return 0;
        // The walk may have looked at these names before or after their writes: what they hold
        // now is what they count for, as settle() would have it.
        for (const std::string& name : settled)
            found.set(name);
        // A write may have changed these on the disk, seen or not by the walk, before settling
        // them: until it does, they count as the account has them.
        for (const auto& [name, writes] : underWay_)
            found.copy(name, account_, nextAside_);
        counted = account_.stored;
        held = found.stored;
        // The old account is freed after the lock: a large one takes a while.
        std::swap(account_, found);
    }
    const int64_t wrong = static_cast<int64_t>(counted) - static_cast<int64_t>(held);
    if (wrong != 0)
        Logger::warning("[AssetSpace] The asset directories hold " + std::to_string(held) +
                        " bytes, not the " + std::to_string(counted) + " counted; counting " +
                        std::to_string(held) + " from now on (files were changed outside the server)");
    return wrong;
}

int64_t AssetSpace::rescan() {
    if (!beginWalk())
        return 0;
    return endWalk(walk(directories_, &ending_));
}

void AssetSpace::startRescan() {
    const std::lock_guard<std::mutex> walker(walkerMutex_);
    if (!beginWalk())
        return;
    // No walk is under way: a thread of an earlier one has ended it and only returns.
    if (walker_.joinable())
        walker_.join();
    try {
        walker_ = std::thread([this] { endWalk(walk(directories_, &ending_)); });
    } catch (const std::system_error& e) {
        Logger::warning(std::string("[AssetSpace] Could not walk the asset directories again: ") + e.what());
        const std::lock_guard<std::mutex> lock(mutex_);
        walking_ = false;
        settledDuringWalk_.clear();
    }
}

} // namespace zentrova
