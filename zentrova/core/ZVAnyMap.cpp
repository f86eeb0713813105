/*
 * Keeps a map's entries in a heap-allocated std::map that each constructor creates, so the methods
 * dereference the pointer without a null check. While KeyReadLog is active, const lookups by key,
 * copies and discarded storage are reported to it, with the storage address as the map's identity.
 * Size, iteration and changes go straight to the container unreported.
 */
#include <zentrova/core/ZVAnyMap.h>

namespace zentrova {

ZVAnyMap::ZVAnyMap() : entries_(std::make_unique<Storage>()) {}
ZVAnyMap::ZVAnyMap(const ZVAnyMap& other) : entries_(std::make_unique<Storage>(*other.entries_)) {
    if (KeyReadLog::active())
        KeyReadLog::noteCopy(other.entries_.get(), entries_.get());
}

ZVAnyMap& ZVAnyMap::operator=(const ZVAnyMap& other) {
    if (this != &other) {
        if (KeyReadLog::active())
            KeyReadLog::noteDrop(entries_.get());
        entries_ = std::make_unique<Storage>(*other.entries_);
        if (KeyReadLog::active())
            KeyReadLog::noteCopy(other.entries_.get(), entries_.get());
    }
    return *this;
}

// The source keeps a map of its own (empty), so every map has its entries.
ZVAnyMap::ZVAnyMap(ZVAnyMap&& other) : entries_(std::make_unique<Storage>()) {
    // The storage keeps its address and only changes owner, so pointers and iterators to its
    // entries now belong to this map.
    entries_.swap(other.entries_);
}

// The source is emptied before this map's old entries go: it may be one of them.
ZVAnyMap& ZVAnyMap::operator=(ZVAnyMap&& other) {
    if (this != &other) {
        // Allocated before either map is touched: if this throws, both keep their entries.
        std::unique_ptr<Storage> taken = std::make_unique<Storage>();
        taken.swap(other.entries_);
        entries_.swap(taken);
        // After the second swap `taken` holds this map's former entries, reported while they still
        // exist and freed at the end of the block.
        if (KeyReadLog::active())
            KeyReadLog::noteDrop(taken.get());
    }
    return *this;
}

ZVAnyMap::~ZVAnyMap() {
    if (KeyReadLog::active())
        KeyReadLog::noteDrop(entries_.get());
}

ZVAnyMap::ZVAnyMap(std::initializer_list<std::pair<const std::string, ZVAny>> list) : ZVAnyMap() {
    for (const auto& [key, value] : list)
        (*entries_)[key] = value;
}

ZVAnyMap::ZVAnyMap(const std::string& json) : ZVAnyMap(jsonToMap(json)) {}

bool ZVAnyMap::hasKey(const std::string& key) const {
    // Noted before the search, so a key that turns out to be missing is reported too.
    noteLookup(key);
    return entries_->find(key) != entries_->end();
}
size_t ZVAnyMap::size() const { return entries_->size(); }
bool ZVAnyMap::empty() const { return entries_->empty(); }

std::out_of_range ZVAnyMap::keyNotFound(const std::string& key) {
    return std::out_of_range("Key '" + key + "' not found in configuration");
}

ZVAny ZVAnyMap::at(const std::string& key) const {
    noteLookup(key);
    auto it = entries_->find(key);
    if (it == entries_->end())
        throw keyNotFound(key);
    return it->second;
}

const ZVAny* ZVAnyMap::find(const std::string& key) const noexcept {
    noteLookup(key);
    auto it = entries_->find(key);
    // The pointer stays valid while other keys are added or erased; erasing this key or destroying
    // the map ends it.
    return it == entries_->end() ? nullptr : &it->second;
}

ZVAny ZVAnyMap::getAny(const std::string& key) const { return at(key); }

const ZVAny& ZVAnyMap::operator[](const std::string& key) const {
    noteLookup(key);
    return entries_->at(key);
}
ZVAny& ZVAnyMap::operator[](const std::string& key) { return (*entries_)[key]; }

// `value` may refer to another entry of this map: inserting a key moves no existing entry.
void ZVAnyMap::set(const std::string& key, const ZVAny& value) { (*entries_)[key] = value; }
void ZVAnyMap::set(const std::string& key, ZVAny&& value) { (*entries_)[key] = std::move(value); }
void ZVAnyMap::erase(const std::string& key) { entries_->erase(key); }

ZVAnyMap::iterator ZVAnyMap::begin() { return entries_->begin(); }
ZVAnyMap::iterator ZVAnyMap::end() { return entries_->end(); }
ZVAnyMap::const_iterator ZVAnyMap::begin() const { return entries_->begin(); }
ZVAnyMap::const_iterator ZVAnyMap::end() const { return entries_->end(); }

} // namespace zentrova
