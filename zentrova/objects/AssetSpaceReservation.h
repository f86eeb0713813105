#pragma once

#include <zentrova/objects/AssetSpace.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zentrova {

// Room reserved in the asset directories' account (AssetSpace) for one write, held until the
// write is over: destroying the reservation, or finish(), counts what the write left stored and
// gives back the rest, whether the write succeeded or failed part-way.
//
// The write names the files it makes, replaces or removes (watch), before it touches them; each
// file counts once however many of its names are watched, as it counts once on the disk. When the write is over, each watched
// path counts for the file it then holds, in place of the file it held when watched (AssetSpace::
// settle): what is counted is what is on the disk, never a difference of two sizes of the path.
// A file placed before the write is over (a part of an HTTP upload) is settled at once by store().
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

    // What a path counts for in the account: a regular file's size, links not followed; 0 for
    // anything else or nothing.
    static uint64_t storedSize(const std::string& path);

    bool holdsSpace() const { return space_ != nullptr; }
    uint64_t getReservedBytes() const { return reserved_; }

    // A file (a resolved path in the asset directories) the write will make, replace or remove.
    // The same place named again (through "./", "..", a linked folder) is watched once.
    void watch(const std::string& path);
    // The file at `path` is in place, `bytes` long: counted now (in place of what the path held
    // when watched), out of what is reserved.
    void store(const std::string& path, uint64_t bytes);
    // The write is over: the watched paths count for what they hold, what is still reserved is
    // given back. Later calls do nothing.
    void finish();

private:
    struct Watched {
        std::string path;
        std::string canonical;
        AssetSpace::FileState before;
    };

    AssetSpace* space_ = nullptr;
    uint64_t reserved_ = 0;
    std::vector<Watched> watched_;
};

} // namespace zentrova
