#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/objects/PropertyRegistryValueDelegate.h>
#include <zentrova/objects/SchemaEntry.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

// The run-time properties of one object. Each entry is a whole schema entry; its value comes from
// a stored "value", else a "getter" function object, else the value delegate; writes go through a
// "setter" function object. Entries are kept in ascending name order. An entry may be registered
// as a schema shared by many objects plus this object's own fields (see SchemaEntry); it then
// behaves exactly as the one merged entry would.
//
// No lock: used by whichever thread calls into the owning object. Getters, setters and the
// delegate run synchronously on the calling thread. Reads, writes and listings copy entries, so a
// getter or setter may register members of this registry while it runs.
class PropertyRegistry {
public:
    PropertyRegistry() = default;
    // The name index points into the entries: copies would point into the original's.
    PropertyRegistry(const PropertyRegistry&) = delete;
    PropertyRegistry& operator=(const PropertyRegistry&) = delete;
    PropertyRegistry(PropertyRegistry&&) = default;
    PropertyRegistry& operator=(PropertyRegistry&&) = delete;
    ~PropertyRegistry();

    // Throws std::invalid_argument for a "name" that differs from `name`, a missing "readOnly" and a
    // read-only entry with a "setter"; a "name" or "readOnly" that cannot be converted throws the
    // conversion's std::bad_any_cast. Nothing is stored on failure.
    void registerProperty(const std::string& name, const ZVAnyMap& entry);

    // The same for the entry `shared` with `own` laid over it (an own field hides a shared one),
    // checked and refused exactly as that merged entry would be; `shared` is kept, not copied.
    void registerProperty(const std::string& name, std::shared_ptr<const ZVAnyMap> shared, SchemaFields own);

    bool hasProperty(const std::string& name) const;

    // The stored entry (getter and setter included) as a map value; empty for an unknown name.
    ZVAny getProperty(const std::string& name) const;

    Result<ZVAny> getPropertyValue(const std::string& name) const;

    // Name to current value, leaving out properties whose read fails.
    ZVAnyMap getPropertyValues() const;

    // Name to entry with "value" set to the current value where the read succeeds, without
    // "getter" and "setter". Runs every getter and may consult the delegate.
    ZVAnyMap getProperties() const;

    // A value the setter cannot convert throws ValueTypeError (a std::bad_any_cast) saying what
    // the property takes, by its entry's "type": "Value for 'gain' must be a number.".
    Result<void> setPropertyValue(const std::string& name, const ZVAny& value);

    // The same for a registered name; nothing (and no write) for an unknown one. One lookup where
    // hasProperty followed by setPropertyValue would take two: the object's setValue, the road of
    // every control write, uses it.
    std::optional<Result<void>> setPropertyValueIfRegistered(const std::string& name, const ZVAny& value);

    // Not owned; null clears it.
    void setValueDelegate(PropertyRegistryValueDelegate* delegate);

private:
    // How a write reaches a property, worked out once when it is registered (the entry never
    // changes afterwards): a write is then a lookup and a call, with nothing converted or copied.
    // A setter may re-register its own property, or end its registry, while it runs: a running
    // setter replaced or dropped is set aside, alive, until the outermost write on its thread
    // returns (counting references on every write would cost two locked instructions each).
    struct WriteAccess {
        enum class Kind : unsigned char { ReadOnly, NoSetter, NotCallable, WithResult, Plain };
        Kind kind = Kind::NoSetter;
        std::shared_ptr<const ZVAnySetterWithResult> withResult;
        std::shared_ptr<const ZVAnySetter> plain;
    };
    struct Stored {
        SchemaEntry entry;
        WriteAccess write;
    };

    static WriteAccess writeAccessOf(const SchemaEntry& entry, bool readOnly);
    static Result<void> write(const std::string& name, const WriteAccess& access, const ZVAny& value);
    Result<ZVAny> readThroughDelegate(const std::string& name) const;
    // The stored entry as one map, with its "name" (left out of shared entries that lack one).
    static ZVAnyMap wholeEntry(const std::string& name, const SchemaEntry& entry);

    // The stored entry of a name, or null: a short scan of the name index for small registries,
    // the ordered lookup for large ones.
    const Stored* findStored(const std::string& name) const noexcept;

    std::map<std::string, Stored, std::less<>> entries_;
    // Every entry once, by its name's length and a word of its bytes (all of a short name's, the
    // first eight of a longer one's), in a table of at least twice as many slots as entries,
    // placed by a mix of the two: a lookup reads a slot or two and compares words instead of
    // walking the tree with a string comparison per level. Entries are never removed and map nodes
    // never move, so the pointers stay valid.
    struct NameProbe {
        std::size_t length = 0;
        uint64_t prefix = 0;
        const std::string* name = nullptr;
        const Stored* stored = nullptr;
    };
    static constexpr std::size_t kMaxProbes = 32;
    void indexName(const std::string& name, const Stored& stored);
    std::vector<NameProbe> probes_; // a power of two of slots, from the first entry on
    PropertyRegistryValueDelegate* delegate_ = nullptr;
};

} // namespace zentrova
