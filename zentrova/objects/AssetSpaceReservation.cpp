/*
 * Turns one write's reserved bytes and watched names into settle and release calls on its
 * AssetSpace. A null space_ marks a reservation that is empty, moved from or finished, and
 * watch(), store() and finish() then return at once. A name goes through watched_ until store() or
 * finish() settles it.
 */
#include <zentrova/objects/AssetSpaceReservation.h>

#include <zentrova/objects/AssetSpace.h>

#include <algorithm>
#include <utility>

namespace zentrova {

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
        // Settles and releases what this object still holds; overwriting space_ first would leave
        // those bytes reserved.
        finish();
        space_ = std::exchange(other.space_, nullptr);
        reserved_ = std::exchange(other.reserved_, 0);
        watched_ = std::move(other.watched_);
        other.watched_.clear();
    }
    return *this;
}

void AssetSpaceReservation::watch(const std::string& path) {
    if (space_ == nullptr)
        return;
    std::string name = AssetSpace::nameOf(path);
    if (std::find(watched_.begin(), watched_.end(), name) != watched_.end())
        return;
    space_->watch(name);
    watched_.push_back(std::move(name));
}

void AssetSpaceReservation::store(const std::string& path, uint64_t bytes) {
    if (space_ == nullptr)
        return;
    // Capped so the subtraction cannot wrap: storing 150 bytes with 100 reserved takes 100 and
    // leaves 0.
    const uint64_t taken = std::min(bytes, reserved_);
    reserved_ -= taken;
    const std::string name = AssetSpace::nameOf(path);
    const auto watched = std::find(watched_.begin(), watched_.end(), name);
    const bool wasWatched = watched != watched_.end();
    // Removed here so that finish() does not settle the name a second time.
    if (wasWatched)
        watched_.erase(watched);
    space_->settle(taken, name, wasWatched);
}

void AssetSpaceReservation::finish() {
    if (space_ == nullptr)
        return;
    for (const std::string& name : watched_)
        space_->settle(0, name, true);
    space_->release(reserved_);
    // Makes the destructor's call harmless after an explicit finish().
    space_ = nullptr;
    reserved_ = 0;
    watched_.clear();
}

} // namespace zentrova
