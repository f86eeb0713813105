#include <zentrova/core/KeyReadLog.h>

#include <zentrova/core/ZVAnyMap.h>

namespace zentrova {

constinit thread_local KeyReadLog* KeyReadLog::current_ = nullptr;

KeyReadLog::KeyReadLog(const ZVAnyMap& watched) : previous_(current_) {
    watched_.insert(watched.entries_.get());
    current_ = this;
}

KeyReadLog::~KeyReadLog() {
    current_ = previous_;
}

void KeyReadLog::noteLookup(const void* entries, const std::string& key) {
    if (current_ != nullptr && current_->watched_.count(entries) > 0)
        current_->keys_.insert(key);
}

void KeyReadLog::noteCopy(const void* from, const void* to) {
    if (current_ != nullptr && current_->watched_.count(from) > 0)
        current_->watched_.insert(to);
}

// Entries freed while watched must not make a later map at the same address look watched.
void KeyReadLog::noteDrop(const void* entries) {
    if (current_ != nullptr)
        current_->watched_.erase(entries);
}

} // namespace zentrova
