#pragma once

#include <zentrova/objects/AssetSpace.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// Room reserved in the asset directories' account (AssetSpace) for one write, held until the
// write is over: destroying the reservation, or finish(), counts what the write left stored and
// gives back the rest, whether the write succeeded or failed part-way.
//
// The write names the files it makes, replaces or removes (watch). When it is over, each watched
// name counts for the file it then holds (AssetSpace::settle), in place of what the account had
// for it: what is counted is what is on the disk, each file once, never a difference of two sizes
// of the path. A file placed before the write is over (a part of an HTTP upload) is settled at
// once by store().
//
// Move-only; one thread at a time.
class AssetSpaceReservation {
public:
    // Holds nothing.
    AssetSpaceReservation() = default;
    // `bytes` already reserved in `space` (0 for a write that only removes).
    AssetSpaceReservation(AssetSpace& space, uint64_t bytes);
    ~AssetSpaceReservation();

    AssetSpaceReservation(AssetSpaceReservation&& other) noexcept;
    AssetSpaceReservation& operator=(AssetSpaceReservation&& other) noexcept;
    AssetSpaceReservation(const AssetSpaceReservation&) = delete;
    AssetSpaceReservation& operator=(const AssetSpaceReservation&) = delete;

    bool holdsSpace() const { return space_ != nullptr; }
    uint64_t getReservedBytes() const { return reserved_; }

    // A file (a resolved path in the asset directories) the write will make, replace or remove.
    // The same file named again (through "./", "..", a linked folder, a link) is watched once.
    void watch(const std::string& path);
    // The file at `path` is in place, `bytes` long: its name counted now, out of what is reserved.
    void store(const std::string& path, uint64_t bytes);
    // The write is over: the watched names count for what they hold, what is still reserved is
    // given back. Later calls do nothing.
    void finish();

private:
    AssetSpace* space_ = nullptr;
    uint64_t reserved_ = 0;
    std::vector<std::string> watched_;
};

} // namespace zentrova
