#pragma once

#include <zentrova/core/KeyReadLog.h>
#include <zentrova/core/ZVAny.h>

#include <any>
#include <concepts>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace zentrova {

namespace detail {
template <typename T>
concept ZVAnyMapScalar = std::same_as<T, bool> || std::same_as<T, int> || std::same_as<T, unsigned int> ||
                         std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, std::string>;
template <typename T>
concept ZVAnyMapLookup = ZVAnyMapScalar<T> || std::same_as<T, ZVAnyMap> || std::same_as<T, ZVAnyVector>;
} // namespace detail

// Ordered map from text keys to values: the carrier of every configuration, parameter set and
// JSON document. Keys are in byte order ("B" < "a" < "b"). Copies are deep; moving takes the
// entries and leaves the source an empty map. Typed lookups throw std::out_of_range for a missing key and std::invalid_argument
// ("Type mismatch for key ...") for a value that does not convert. No locks: a map that one
// thread changes must not be used by another at the same time.
class ZVAnyMap {
public:
    using Storage = std::map<std::string, ZVAny>;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;

    ZVAnyMap();
    ZVAnyMap(const ZVAnyMap& other);
    ZVAnyMap& operator=(const ZVAnyMap& other);
    ZVAnyMap(ZVAnyMap&& other);
    ZVAnyMap& operator=(ZVAnyMap&& other);
    ~ZVAnyMap();

    // Pairs in list order; a repeated key ends with its last value.
    ZVAnyMap(std::initializer_list<std::pair<const std::string, ZVAny>> list);

    // The map of a JSON object text; throws what jsonToMap throws.
    explicit ZVAnyMap(const std::string& json);

    bool hasKey(const std::string& key) const;
    size_t size() const;
    bool empty() const;

    // Copies of the stored value; std::out_of_range "Key '<key>' not found in configuration".
    ZVAny at(const std::string& key) const;
    ZVAny getAny(const std::string& key) const;

    // The stored value in place, or null for a missing key: no copy, no exception.
    const ZVAny* find(const std::string& key) const noexcept;

    // No copy; a missing key throws the container's own std::out_of_range.
    const ZVAny& operator[](const std::string& key) const;
    // Inserts an Empty value for a missing key.
    ZVAny& operator[](const std::string& key);

    void set(const std::string& key, const ZVAny& value);
    void set(const std::string& key, ZVAny&& value);
    // A missing key is not an error.
    void erase(const std::string& key);

    template <typename T>
        requires detail::ZVAnyMapLookup<T>
    T get(const std::string& key) const;

    // The default is returned, unconverted, only when the key is missing; a present key of the
    // wrong type still throws.
    template <typename T>
        requires detail::ZVAnyMapScalar<T>
    T get(const std::string& key, std::optional<T> defaultValue) const;

    template <typename T>
        requires detail::ZVAnyMapScalar<T>
    static T get(const ZVAnyMap& map, const std::string& key, std::optional<T> defaultValue) {
        return map.get<T>(key, std::move(defaultValue));
    }

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // JSON text form: jsonToMap parses one JSON object (null and [] give an empty map); mapToJson
    // writes compact text with keys in byte order. Both refuse nesting deeper than 512 levels.
    static ZVAnyMap jsonToMap(const std::string& text);
    static std::string mapToJson(const ZVAnyMap& map);

private:
    friend class KeyReadLog;

    void noteLookup(const std::string& key) const {
        if (KeyReadLog::active())
            KeyReadLog::noteLookup(entries_.get(), key);
    }

    static std::out_of_range keyNotFound(const std::string& key);
    template <typename T>
    static T convertEntry(const std::string& key, const ZVAny& value);

    std::unique_ptr<Storage> entries_;
};

template <typename T>
T ZVAnyMap::convertEntry(const std::string& key, const ZVAny& value) {
    try {
        return ZVAny::convert<T>(value);
    } catch (const std::bad_any_cast& e) {
        throw std::invalid_argument("Type mismatch for key '" + key + "': " + e.what());
    }
}

template <typename T>
    requires detail::ZVAnyMapLookup<T>
T ZVAnyMap::get(const std::string& key) const {
    noteLookup(key);
    auto it = entries_->find(key);
    if (it == entries_->end())
        throw keyNotFound(key);
    return convertEntry<T>(key, it->second);
}

template <typename T>
    requires detail::ZVAnyMapScalar<T>
T ZVAnyMap::get(const std::string& key, std::optional<T> defaultValue) const {
    noteLookup(key);
    auto it = entries_->find(key);
    if (it != entries_->end())
        return convertEntry<T>(key, it->second);
    if (defaultValue)
        return *defaultValue;
    throw keyNotFound(key);
}

} // namespace zentrova
