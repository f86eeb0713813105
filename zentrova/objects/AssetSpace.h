#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova {

// The account of what the asset directories hold together, against the one limit on them
// (ResourceLimits maxOutputBytes): the bytes stored, counted once by a walk when the account is
// made and then kept up by every write and delete that goes through the SDK, and the bytes that
// writes under way have reserved. A write is admitted by reserving its room, tested against the
// limit in the same step, so writes admitted at the same time never pass the limit together.
//
// The walk is made by the constructor, at SDK start-up, before any server listens: no request
// ever waits on a stat per file. Files that something else puts into the directories, or takes
// out, are seen at the next start.
//
// Any thread but the audio thread: one mutex guards the figures.
class AssetSpace {
public:
    // An account of nothing stored, without a walk.
    AssetSpace() = default;
    // Walks the directories (canonical paths; one inside another, or one given twice, is walked
    // once): their regular files at every depth, links not followed, files still being written
    // (PartialUpload names) left out.
    explicit AssetSpace(const std::vector<std::string>& directories);

    AssetSpace(const AssetSpace&) = delete;
    AssetSpace& operator=(const AssetSpace&) = delete;

    uint64_t getStoredBytes() const;
    uint64_t getReservedBytes() const;

    // Reserves `bytes` when what is stored, what is reserved and they stay within `limit` (0: no
    // limit); else reserves nothing, and `total` is what it would have come to. Nothing (0 bytes)
    // is never refused, even past a limit lowered since.
    bool reserve(uint64_t bytes, uint64_t limit, uint64_t& total);
    // Gives back `reservedBytes` of what was reserved and counts `storedChange` more bytes (fewer,
    // when negative) as stored, in one step. The stored figure never goes below 0.
    void settle(uint64_t reservedBytes, int64_t storedChange);

private:
    static uint64_t walk(const std::vector<std::string>& directories);

    mutable std::mutex mutex_;
    uint64_t stored_ = 0;
    uint64_t reserved_ = 0;
};

} // namespace zentrova
