#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentrova::sim {

// A map from key objects to value objects.
//
// Assumed platform behaviour: keys compare with isEqual (a text key "1" and a number key 1 are
// two keys); neither keys nor values are nil; setting an existing key replaces its value.
// Enumeration order is not promised by the platform; here it is insertion order, so that tests
// can state which of two entries comes later.
class NSDictionary : public NSObject {
public:
    using Entry = std::pair<id, id>; // key, value

    // Throws std::invalid_argument for a nil key or value; a repeated key keeps the later value.
    static std::shared_ptr<NSDictionary> make(std::vector<Entry> entries);
    static std::shared_ptr<NSDictionary> make(std::initializer_list<Entry> entries) {
        return make(std::vector<Entry>(entries));
    }
    // Text keys, the common case.
    static std::shared_ptr<NSDictionary> withTextKeys(std::initializer_list<std::pair<std::string, id>> entries);

    size_t count() const { return entries_.size(); }
    // Nil when the key is absent.
    id objectForKey(const id& key) const;
    id objectForKey(std::string_view textKey) const;
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

    const char* className() const override { return "NSDictionary"; }
    // "{key = value; ...}".
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;
    size_t hash() const override { return entries_.size(); }

    NSDictionary() = default;

protected:
    // Adds or replaces; the key keeps its first position.
    void set(id key, id value);
    void remove(const id& key);
    long find(const NSObject& key) const;

    std::vector<Entry> entries_;
    std::unordered_multimap<size_t, size_t> index_; // key hash -> position in entries_
};

// An NSDictionary that changes.
class NSMutableDictionary : public NSDictionary {
public:
    static std::shared_ptr<NSMutableDictionary> make() { return std::make_shared<NSMutableDictionary>(); }

    // Throws std::invalid_argument for a nil key or value.
    void setObject(id value, id key);
    void setObject(id value, std::string_view textKey);
    void removeObjectForKey(const id& key);

    const char* className() const override { return "NSMutableDictionary"; }
};

} // namespace zentrova::sim
