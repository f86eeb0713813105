#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova {

// The account of what the asset directories hold together, against the one limit on them
// (ResourceLimits maxOutputBytes): the bytes stored, and the bytes that writes under way have
// reserved. A write is admitted by reserving its room, tested against the limit in the same step,
// so writes admitted at the same time never pass the limit together.
//
// What is stored is kept file by file, by identity (device and inode), as `du -b` counts it: a
// file named twice, or through a link or "./", is one file; a file is counted at the size it has
// when a write that made or replaced it is settled, and the file it replaced leaves the account
// then, whatever the path's size was when the write began. Writes that land on one name at the
// same time, or a delete during a write, therefore count what is left on the disk, once.
//
// The directories are walked when the account is made (SDK start-up, before any server listens)
// and again by rescan(), which logs any difference from the account and takes what it found.
// Files still being written (PartialUpload names) are never counted: the sweep of ended runs
// removes them without the account.
//
// Any thread but the audio thread: one mutex guards the figures.
class AssetSpace {
public:
    // A file as the account knows it; `regular` false for nothing, a link or anything else.
    struct FileState {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
        bool regular = false;
    };

    // An account of nothing stored, without a walk.
    AssetSpace() = default;
    // Walks the directories (canonical paths; one inside another, or one given twice, is walked
    // once): their regular files at every depth, links not followed, files still being written
    // (PartialUpload names) left out.
    explicit AssetSpace(const std::vector<std::string>& directories);

    AssetSpace(const AssetSpace&) = delete;
    AssetSpace& operator=(const AssetSpace&) = delete;

    // What the account counts for a path now: a regular file not named as one still being written;
    // links not followed.
    static FileState stateOf(const std::string& path);

    uint64_t getStoredBytes() const;
    uint64_t getReservedBytes() const;

    // Reserves `bytes` when what is stored, what is reserved and they stay within `limit` (0: no
    // limit); else reserves nothing, and `total` is what it would have come to. A write known to
    // add nothing (0 bytes) is never refused, even past a limit lowered since.
    bool reserve(uint64_t bytes, uint64_t limit, uint64_t& total);
    // For a write whose size is not known when it starts: admitted (reserving nothing) only while
    // what is stored and reserved is within `limit`; `total` is that figure.
    bool reserveUnknown(uint64_t limit, uint64_t& total);
    // Gives back `reservedBytes` of what was reserved, and counts the file now at `path` in place
    // of the file `before` that was there when the write began, in one step (the path is looked at
    // under the lock, so a delete settled beside it cannot be undone). Settling again changes
    // nothing.
    void settle(uint64_t reservedBytes, const FileState& before, const std::string& path);
    // Gives back `reservedBytes` of what was reserved.
    void release(uint64_t reservedBytes);

    // Walks the directories again; a difference from the account is logged and the walk's figure
    // taken. Answers the bytes by which the account was wrong (0 when it was right).
    int64_t rescan();

private:
    struct Key {
        uint64_t device;
        uint64_t inode;
        bool operator==(const Key& other) const { return device == other.device && inode == other.inode; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<uint64_t>()(key.inode * 0x9E3779B97F4A7C15ull ^ key.device);
        }
    };
    using Files = std::unordered_map<Key, uint64_t, KeyHash>;

    static Files walk(const std::vector<std::string>& directories);
    static uint64_t total(const Files& files);

    std::vector<std::string> directories_;
    mutable std::mutex mutex_;
    Files files_;
    uint64_t stored_ = 0;
    uint64_t reserved_ = 0;
};

} // namespace zentrova
