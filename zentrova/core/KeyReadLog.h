#pragma once

#include <set>
#include <string>

namespace zentrova {

class ZVAnyMap;

// The keys looked up in one map, and in every copy made of it, on this thread while the log lives:
// how a test learns which configuration keys a constructor really reads (hasKey, find, at, get and
// the rest), including the keys it asks for and does not find. A reader that walks the map and
// compares the keys it meets is not seen: constructors look their keys up.
//
// One log at a time per thread (a second one hides the first while it lives); none is active
// outside tests, where a lookup costs one thread-local load.
class KeyReadLog {
public:
    explicit KeyReadLog(const ZVAnyMap& watched);
    ~KeyReadLog();

    KeyReadLog(const KeyReadLog&) = delete;
    KeyReadLog& operator=(const KeyReadLog&) = delete;

    const std::set<std::string>& keys() const { return keys_; }

    // Called by ZVAnyMap with its entries' address; each does nothing unless that map is watched.
    static bool active() noexcept { return current_ != nullptr; }
    static void noteLookup(const void* entries, const std::string& key);
    static void noteCopy(const void* from, const void* to);
    static void noteDrop(const void* entries);

private:
    static constinit thread_local KeyReadLog* current_;

    KeyReadLog* previous_;
    std::set<const void*> watched_;
    std::set<std::string> keys_;
};

} // namespace zentrova
