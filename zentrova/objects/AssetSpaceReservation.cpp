#include <zentrova/objects/AssetSpaceReservation.h>

#include <zentrova/objects/AssetSpace.h>

#include <algorithm>
#include <filesystem>

namespace zentrova {

uint64_t AssetSpaceReservation::storedSize(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_regular_file(status))
        return 0;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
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

void AssetSpaceReservation::watch(const std::string& path) {
    if (space_ != nullptr)
        watched_.emplace_back(path, storedSize(path));
}

void AssetSpaceReservation::store(uint64_t bytes) {
    if (space_ == nullptr)
        return;
    const uint64_t taken = std::min(bytes, reserved_);
    reserved_ -= taken;
    space_->settle(taken, static_cast<int64_t>(bytes));
}

void AssetSpaceReservation::finish() {
    if (space_ == nullptr)
        return;
    int64_t change = 0;
    for (const auto& [path, before] : watched_)
        change += static_cast<int64_t>(storedSize(path)) - static_cast<int64_t>(before);
    space_->settle(reserved_, change);
    space_ = nullptr;
    reserved_ = 0;
    watched_.clear();
}

} // namespace zentrova
