#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zentrova {

// The account of what the asset directories hold together, against the one limit on them
// (ResourceLimits maxOutputBytes): the bytes stored, and the bytes that writes under way have
// reserved. A write is admitted by reserving its room, tested against the limit in the same step,
// so writes admitted at the same time never pass the limit together.
//
// What is stored is kept name by name, each name holding one file (device and inode), and each
// file counted once however many names it has, as `du -b` counts it. A name is where a write
// lands: links followed, the last component's too, as the writers follow them (so a write through
// "latest.wav -> take.wav" counts at "take.wav"). A write settles each name it touched when it is
// over: the name then counts for the file it holds at that moment (looked at under the lock), in
// place of whatever the account had for it. So a file named twice ("./", a linked folder, a link)
// counts once; writes that land on one name together, or a delete during a write, leave the
// account with what is on the disk, whichever settles last; and no figure is ever a difference of
// two sizes of a path taken at two moments. A file's entry is taken over by a new name only while
// its other names still lead to it: a file deleted or renamed outside the server, whose inode a
// new file then holds, leaves no name behind that would keep the new file counted after its delete.
//
// A write reserves the whole of what it will leave in its files (ZentrovaRuntime::reserveAssetSpace),
// also where it replaces files: each new file is written whole beside the file it replaces, which
// stays on the disk until the new one is renamed over it, so until then the directories hold both.
// Once it is in place its name is settled, which counts the new file in place of the old one and
// gives the reservation back: the account comes down to the net change by what the disk holds.
//
// The directories are walked when the account is made (SDK start-up, before any server listens)
// and again by rescan() or startRescan(). A walk holds no lock: admissions and settles go on
// beside it, the names they settle meanwhile are looked at again when it ends, those of writes
// still under way count as the account has them until their writes settle, and the account then
// takes what the walk found (logging a difference), so a walk neither blocks a writer, nor loses a
// write, nor takes a write's own change for one made outside. Files still being written
// (PartialUpload names) are never counted: the sweep of ended runs removes them without the
// account.
//
// Any thread but the audio thread: one mutex guards the figures, held for no walk.
class AssetSpace {
public:
    // An account of nothing stored, without a walk.
    AssetSpace() = default;
    // Walks the directories (canonical paths; one inside another, or one given twice, is walked
    // once): their regular files at every depth, links not followed, files still being written
    // (PartialUpload names) left out.
    explicit AssetSpace(const std::vector<std::string>& directories);
    // Waits for a walk under way on its own thread, which stops early.
    ~AssetSpace();

    AssetSpace(const AssetSpace&) = delete;
    AssetSpace& operator=(const AssetSpace&) = delete;

    // The name the account keeps a path under: the file a write through the path lands in, with
    // links and ".." followed as far as the path exists (a dangling link is its own name).
    static std::string nameOf(const std::string& path);

    uint64_t getStoredBytes() const;
    uint64_t getReservedBytes() const;

    // Reserves `bytes` when what is stored, what is reserved and they stay within `limit` (0: no
    // limit); else reserves nothing, and `total` is what it would have come to. A write known to
    // add nothing (0 bytes) is never refused, even past a limit lowered since.
    bool reserve(uint64_t bytes, uint64_t limit, uint64_t& total);
    // For a write whose size is not known when it starts: admitted (reserving nothing) only while
    // what is stored and reserved is within `limit`; `total` is that figure.
    bool reserveUnknown(uint64_t limit, uint64_t& total);
    // A write under way will make, replace or remove the file at `name` (a name as nameOf gives
    // it) and settle it when it is over. A walk that ends before then may have seen the write's
    // change on the disk before the account has: it is the write's own, not one made outside, so
    // the walk keeps the account's figure for the name and the settle counts what it holds.
    void watch(const std::string& name);
    // Gives back `reservedBytes` of what was reserved, and counts `path` for the regular file it
    // holds now (nothing, when it holds none or a name of a file still being written), in one
    // step. Settling again changes nothing. `watched`: the name was given to watch(), and this
    // write's work on it is over.
    void settle(uint64_t reservedBytes, const std::string& path, bool watched = false);
    // Gives back `reservedBytes` of what was reserved.
    void release(uint64_t reservedBytes);

    // Walks the directories again on the calling thread; a difference from the account is logged
    // and the walk's figure taken. Answers the bytes by which the account was wrong (0 when it was
    // right, or when another walk was under way and this one did not run).
    int64_t rescan();
    // The same walk on a thread of its own; answers at once. Nothing happens while a walk is
    // under way. For callers that may not wait for a walk (the network thread).
    void startRescan();

private:
    struct Key {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Key& other) const { return device == other.device && inode == other.inode; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<uint64_t>()(key.inode * 0x9E3779B97F4A7C15ull ^ key.device);
        }
    };
    // No file is on this device: the keys of figures kept for names whose files are gone.
    static constexpr uint64_t kAsideDevice = ~uint64_t(0);
    struct File {
        uint64_t size = 0;
        // Nearly always one.
        std::vector<std::string> names;
    };
    struct Account {
        std::unordered_map<std::string, Key> names;
        std::unordered_map<Key, File, KeyHash> files;
        uint64_t stored = 0;
        // Counts `name` for the regular file at it now, or for nothing.
        void set(const std::string& name);
        // `name` counts for nothing; its file goes with its last name.
        void drop(const std::string& name);
        // `name` counts for what `other` counts it for; a key no file has is taken from
        // `nextAside` where its file's key here is another file's.
        void copy(const std::string& name, const Account& other, uint64_t& nextAside);
    };

    // A walk stops early, its figure unused, once `ending` is set.
    static Account walk(const std::vector<std::string>& directories, const std::atomic<bool>* ending);
    // Whether a walk may begin now (none under way); from then on settled names are kept for it.
    bool beginWalk();
    // Takes what a walk found, with the names settled during it looked at again.
    int64_t endWalk(Account found);

    std::vector<std::string> directories_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    Account account_;
    uint64_t reserved_ = 0;
    bool walking_ = false;
    std::unordered_set<std::string> settledDuringWalk_;
    // The names writes under way have watched and not yet settled, with how many such writes each.
    std::unordered_map<std::string, std::size_t> underWay_;
    uint64_t nextAside_ = 0;
    // The thread of startRescan, started and joined under walkerMutex_.
    std::mutex walkerMutex_;
    std::thread walker_;
    std::atomic<bool> ending_{false};
};

} // namespace zentrova
