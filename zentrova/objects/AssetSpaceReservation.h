#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zentrova {

class AssetSpace;

// Room reserved in the asset directories' account (AssetSpace) for one write, held until the
// write is over: destroying the reservation, or finish(), counts what the write really stored
// and gives back the rest, whether the write succeeded or failed part-way.
//
// What the write stored is told one of two ways: files it makes or replaces at known paths are
// watched (their size is taken now and again at the end, so a replaced file counts by the net
// change), and files of sizes known as they land (parts of an HTTP upload) are counted by store().
//
// Move-only; one thread at a time.
class AssetSpaceReservation {
public:
    // Holds nothing.
    AssetSpaceReservation() = default;
    // `bytes` already reserved in `space`.
    AssetSpaceReservation(AssetSpace& space, uint64_t bytes);
    ~AssetSpaceReservation();

    AssetSpaceReservation(AssetSpaceReservation&& other) noexcept;
    AssetSpaceReservation& operator=(AssetSpaceReservation&& other) noexcept;
    AssetSpaceReservation(const AssetSpaceReservation&) = delete;
    AssetSpaceReservation& operator=(const AssetSpaceReservation&) = delete;

    // What a path counts for in the account: a regular file's size, links not followed; 0 for
    // anything else or nothing.
    static uint64_t storedSize(const std::string& path);

    bool holdsSpace() const { return space_ != nullptr; }
    uint64_t getReservedBytes() const { return reserved_; }

    // A file (a resolved path in the asset directories) the write will make or replace.
    void watch(const std::string& path);
    // A file of `bytes` is in place: counted as stored, out of what is reserved.
    void store(uint64_t bytes);
    // The write is over: the watched files count by the change in their size, what is still
    // reserved is given back. Later calls do nothing.
    void finish();

private:
    AssetSpace* space_ = nullptr;
    uint64_t reserved_ = 0;
    std::vector<std::pair<std::string, uint64_t>> watched_;
};

} // namespace zentrova
