/*
 * Stores entries in a vector, which gives the enumeration order, beside a multimap from key hash
 * to vector position, which makes lookup fast. Every change goes through set or remove, which keep
 * the two in step. Lookups go through find, which narrows by hash and decides by isEqual. A key's
 * hash must not change while the key is stored, since the index keeps the value taken at
 * insertion.
 */
#include <zentrova/platform/sim/foundation/NSDictionary.h>

#include <zentrova/platform/sim/foundation/NSString.h>

#include <stdexcept>

namespace zentrova::sim {

namespace {

id textKey(std::string_view text) {
    id key = NSString::make(text);
    // Turns the nil that NSString::make gives for bad text into an error that names the cause,
    // before set could report it as a nil key.
    if (!key)
        throw std::invalid_argument("NSDictionary: key is not valid UTF-8");
    return key;
}

} // namespace

std::shared_ptr<NSDictionary> NSDictionary::make(std::vector<Entry> entries) {
    auto dictionary = std::make_shared<NSDictionary>();
    // Going through set rather than copying the vector is what merges repeated keys: (a, 1), (b,
    // 2), (a, 3) becomes a = 3, b = 2.
    for (auto& [key, value] : entries)
        dictionary->set(std::move(key), std::move(value));
    return dictionary;
}

std::shared_ptr<NSDictionary> NSDictionary::withTextKeys(std::initializer_list<std::pair<std::string, id>> entries) {
    auto dictionary = std::make_shared<NSDictionary>();
    for (const auto& [key, value] : entries)
        dictionary->set(textKey(key), value);
    return dictionary;
}

long NSDictionary::find(const NSObject& key) const {
    // Different keys may share a hash, NSDictionary keys of equal count for instance, so each
    // candidate is still compared. The result is a position in entries_, or -1 when none matches,
    // and it holds only until the next removal.
    const auto [first, last] = index_.equal_range(key.hash());
    for (auto it = first; it != last; ++it)
        if (entries_[it->second].first->isEqual(key))
            return static_cast<long>(it->second);
    return -1;
}

id NSDictionary::objectForKey(const id& key) const {
    if (!key)
        return nullptr;
    const long position = find(*key);
    return position < 0 ? nullptr : entries_[static_cast<size_t>(position)].second;
}

id NSDictionary::objectForKey(std::string_view text) const {
    // A temporary key on the stack is enough, because find takes a reference and keeps nothing.
    const NSString key{std::string(text)};
    const long position = find(key);
    return position < 0 ? nullptr : entries_[static_cast<size_t>(position)].second;
}

void NSDictionary::set(id key, id value) {
    if (!key || !value)
        throw std::invalid_argument("NSDictionary: attempt to insert nil key or value");
    const long position = find(*key);
    if (position >= 0) {
        // Only the value changes: the stored key, its position and its index entry stay as they
        // were.
        entries_[static_cast<size_t>(position)].second = std::move(value);
        return;
    }
    // The size before the append is the position the new entry will get. The hash has to be read
    // before the key is moved away on the next line.
    index_.emplace(key->hash(), entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
}

void NSDictionary::remove(const id& key) {
    if (!key)
        return;
    const long position = find(*key);
    if (position < 0)
        return;
    // Erasing shifts later entries down, so their indexed positions go stale: after removing
    // position 1 of 4, the entries at 2 and 3 sit at 1 and 2. The index is therefore rebuilt,
    // which makes removal linear in the number of entries.
    entries_.erase(entries_.begin() + position);
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].first->hash(), i);
}

std::string NSDictionary::description() const {
    std::string text = "{";
    for (const auto& [key, value] : entries_)
        text += key->description() + " = " + value->description() + "; ";
    return text + "}";
}

bool NSDictionary::isEqual(const NSObject& other) const {
    const auto* dictionary = dynamic_cast<const NSDictionary*>(&other);
    if (dictionary == nullptr || dictionary->count() != count())
        return false;
    // Keys are unique and the counts match, so looking up this side's keys in the other is enough.
    // Insertion order plays no part.
    for (const auto& [key, value] : entries_)
        if (!objectsEqual(value, dictionary->objectForKey(key)))
            return false;
    return true;
}

void NSMutableDictionary::setObject(id value, id key) {
    set(std::move(key), std::move(value));
}

void NSMutableDictionary::setObject(id value, std::string_view key) {
    set(textKey(key), std::move(value));
}

void NSMutableDictionary::removeObjectForKey(const id& key) {
    remove(key);
}

} // namespace zentrova::sim
