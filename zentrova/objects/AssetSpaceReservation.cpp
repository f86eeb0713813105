#include <zentrova/objects/AssetSpaceReservation.h>

#include <zentrova/objects/AssetSpace.h>

#include <algorithm>
#include <filesystem>

namespace zentrova {

uint64_t AssetSpaceReservation::storedSize(const std::string& path) {
    const AssetSpace::FileState state = AssetSpace::stateOf(path);
    return state.regular ? state.size : 0;
}

AssetSpaceReservation::AssetSpaceReservation(AssetSpace& space, uint64_t bytes) : space_(&space), reserved_(bytes) {}

AssetSpaceReservation::~AssetSpaceReservation() {
    finish();
}

AssetSpaceReservation::AssetSpaceReservation(AssetSpaceReservation&& other) noexcept
    : space_(std::exchange(other.space_, nullptr)), reserved_(std::exchange(other.reserved_, 0)),
      watched_(std::move(other.watched_)) {
    other.watched_.clear();
}

AssetSpaceReservation& AssetSpaceReservation::operator=(AssetSpaceReservation&& other) noexcept {
    if (this != &other) {
        finish();
        space_ = std::exchange(other.space_, nullptr);
        reserved_ = std::exchange(other.reserved_, 0);
        watched_ = std::move(other.watched_);
        other.watched_.clear();
    }
    return *this;
}

namespace {

// The path's folder with links and ".." followed, and its own name: two names of one place compare
// equal before either file exists.
std::string canonicalName(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : canonical.string();
}

} // namespace

void AssetSpaceReservation::watch(const std::string& path) {
    if (space_ == nullptr)
        return;
    Watched watched{path, canonicalName(path), AssetSpace::stateOf(path)};
    // Another name of a file already watched still counts for what it holds when the write is
    // over (the write may replace one name and not the other); the account counts the file once.
    for (const Watched& other : watched_)
        if (other.canonical == watched.canonical)
            return;
    watched_.push_back(std::move(watched));
}

void AssetSpaceReservation::store(const std::string& path, uint64_t bytes) {
    if (space_ == nullptr)
        return;
    const uint64_t taken = std::min(bytes, reserved_);
    reserved_ -= taken;
    const std::string canonical = canonicalName(path);
    AssetSpace::FileState before;
    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
        if (it->canonical == canonical) {
            before = it->before;
            watched_.erase(it);
            break;
        }
    }
    space_->settle(taken, before, path);
}

void AssetSpaceReservation::finish() {
    if (space_ == nullptr)
        return;
    for (const Watched& watched : watched_)
        space_->settle(0, watched.before, watched.path);
    space_->release(reserved_);
    space_ = nullptr;
    reserved_ = 0;
    watched_.clear();
}

} // namespace zentrova
