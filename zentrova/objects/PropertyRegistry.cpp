#include <zentrova/objects/PropertyRegistry.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ValueTypeError.h>
#include <zentrova/core/ZVAny.h>

#include <algorithm>
#include <any>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zentrova {

namespace {

// The properties this thread is reading through a delegate right now. The delegate answers with
// the object's own getValue, which may come back to the same registry for the same name; the
// second visit must fail instead of recursing. Kept per thread: two threads reading the same
// property at once are not a recursion and must not see each other's marks.
thread_local std::vector<std::pair<const PropertyRegistry*, std::string>> propertiesAwaitingDelegate;

class DelegateReadMark {
public:
    DelegateReadMark(const PropertyRegistry* registry, const std::string& name) {
        propertiesAwaitingDelegate.emplace_back(registry, name);
    }
    ~DelegateReadMark() { propertiesAwaitingDelegate.pop_back(); }
    DelegateReadMark(const DelegateReadMark&) = delete;
    DelegateReadMark& operator=(const DelegateReadMark&) = delete;

    static bool isMarked(const PropertyRegistry* registry, const std::string& name) {
        return std::any_of(propertiesAwaitingDelegate.begin(), propertiesAwaitingDelegate.end(),
                           [&](const auto& mark) { return mark.first == registry && mark.second == name; });
    }
};

// The setters running on this thread (innermost last), and those of them replaced or dropped
// while they ran, each kept alive until its own call returns, as a reference taken for the call
// would. Only a running setter is kept; everything else replaced or dropped goes at once (a setter
// may hold resources that must be let go right then). Per thread: only the thread running a setter
// can replace it under its feet (registrations and writes of one registry are kept to one thread at
// a time).
constexpr unsigned kTrackedWrites = 16;
thread_local const void* runningSetters[kTrackedWrites];
thread_local unsigned writesRunning = 0;
// Each with the depth of the outermost call of it that runs.
thread_local std::vector<std::pair<unsigned, std::shared_ptr<const void>>>* setAsideSetters = nullptr;

class RunningWrite {
public:
    explicit RunningWrite(const void* setter) noexcept {
        if (writesRunning < kTrackedWrites)
            runningSetters[writesRunning] = setter;
        ++writesRunning;
    }
    // In line: a write that set nothing aside, nearly every one, only counts down.
    ~RunningWrite() {
        const unsigned depth = --writesRunning;
        if (setAsideSetters != nullptr) [[unlikely]]
            releaseSetAside(depth);
    }
    RunningWrite(const RunningWrite&) = delete;
    RunningWrite& operator=(const RunningWrite&) = delete;

private:
    [[gnu::noinline, gnu::cold]] static void releaseSetAside(unsigned depth) {
        // Detached first: a setter's destructor may itself write.
        std::vector<std::pair<unsigned, std::shared_ptr<const void>>> done;
        auto& kept = *setAsideSetters;
        for (std::size_t i = 0; i < kept.size();) {
            if (kept[i].first >= depth) {
                done.push_back(std::move(kept[i]));
                kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (kept.empty()) {
            delete setAsideSetters;
            setAsideSetters = nullptr;
        }
    }
};

// The depth of the outermost running call of the setter, or none.
std::optional<unsigned> runningDepth(const void* setter) noexcept {
    const unsigned tracked = std::min(writesRunning, kTrackedWrites);
    for (unsigned i = 0; i < tracked; ++i)
        if (runningSetters[i] == setter)
            return i;
    // Nested deeper than tracked: kept until the untracked calls return.
    if (writesRunning > kTrackedWrites)
        return kTrackedWrites;
    return std::nullopt;
}

void setAside(std::shared_ptr<const void> setter) {
    if (!setter || writesRunning == 0)
        return;
    const std::optional<unsigned> depth = runningDepth(setter.get());
    if (!depth)
        return;
    if (setAsideSetters == nullptr)
        setAsideSetters = new std::vector<std::pair<unsigned, std::shared_ptr<const void>>>();
    setAsideSetters->emplace_back(*depth, std::move(setter));
}

// A word of a name's bytes: its first eight for a longer name; for a name of up to eight bytes a
// word that, with the length, tells every byte. Read with whole-word loads straight from the text:
// assembling it through memory byte by byte stalls the word's read that follows.
uint64_t namePrefix(const std::string& name) noexcept {
    const char* text = name.data();
    const std::size_t length = name.size();
    if (length >= 8) {
        uint64_t word;
        std::memcpy(&word, text, 8);
        return word;
    }
    if (length >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, text, 4);
        std::memcpy(&tail, text + length - 4, 4);
        return head | (uint64_t{tail} << 32);
    }
    if (length == 0)
        return 0;
    const auto byte = [text](std::size_t i) { return uint64_t{static_cast<unsigned char>(text[i])}; };
    return byte(0) | (byte(length / 2) << 8) | (byte(length - 1) << 16);
}

// A name's first slot in a probe table of `slots` (a power of two): the high bits of a
// multiplicative mix of its length and word.
std::size_t probeSlot(std::size_t length, uint64_t prefix, std::size_t slots) noexcept {
    const auto bits = static_cast<unsigned>(std::countr_zero(slots));
    return static_cast<std::size_t>(((prefix ^ length) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

Error noValue(const std::string& name) {
    return Error{"Property `" + name + "` does not have a value."};
}

} // namespace

PropertyRegistry::~PropertyRegistry() {
    for (const auto& [name, stored] : entries_) {
        setAside(stored.write.withResult);
        setAside(stored.write.plain);
    }
}

void PropertyRegistry::registerProperty(const std::string& name, const ZVAnyMap& entry) {
    registerProperty(name, std::make_shared<const ZVAnyMap>(entry), {});
}

void PropertyRegistry::registerProperty(const std::string& name, std::shared_ptr<const ZVAnyMap> shared,
                                        SchemaFields own) {
    SchemaEntry entry(std::move(shared), std::move(own));
    // A missing "name" is not stored: listings fill it in from the key.
    if (const ZVAny* field = entry.find(PROPERTY_FIELD_NAME)) {
        std::string given = ZVAny::convert<std::string>(*field);
        if (given != name)
            throw std::invalid_argument("Property key mismatch: expected '" + name + "', got '" + given +
                                        "'");
    }

    const ZVAny* readOnlyField = entry.find(PROPERTY_FIELD_READ_ONLY);
    if (readOnlyField == nullptr)
        throw std::invalid_argument("Property `" + name + "` is missing required `readOnly` declaration in its schema.");
    bool readOnly = ZVAny::convert<bool>(*readOnlyField);
    if (readOnly && entry.hasField(PROPERTY_FIELD_SETTER))
        throw std::invalid_argument("Property `" + name + "` is marked as read-only but has a setter defined.");
    if (readOnly && entry.hasField(PROPERTY_FIELD_DEFAULT_VALUE))
        Logger::warning("Property `" + name + "` is marked as read-only and should not declare a default value.");

    WriteAccess access = writeAccessOf(entry, readOnly);
    if (writesRunning > 0) {
        auto replaced = entries_.find(name);
        if (replaced != entries_.end()) {
            setAside(replaced->second.write.withResult);
            setAside(replaced->second.write.plain);
        }
    }
    const auto [it, inserted] = entries_.insert_or_assign(name, Stored{std::move(entry), std::move(access)});
    if (inserted && entries_.size() <= kMaxProbes)
        indexName(it->first, it->second);
}

void PropertyRegistry::indexName(const std::string& name, const Stored& stored) {
    const auto place = [](std::vector<NameProbe>& table, const NameProbe& probe) {
        const std::size_t slots = table.size();
        std::size_t slot = probeSlot(probe.length, probe.prefix, slots);
        while (table[slot].name != nullptr)
            slot = (slot + 1) & (slots - 1);
        table[slot] = probe;
    };
    // At most half the slots taken, so that a run of taken slots always ends.
    if (2 * entries_.size() > probes_.size()) {
        std::vector<NameProbe> grown(std::max<std::size_t>(8, 2 * probes_.size()));
        for (const NameProbe& probe : probes_)
            if (probe.name != nullptr)
                place(grown, probe);
        probes_ = std::move(grown);
    }
    place(probes_, NameProbe{name.size(), namePrefix(name), &name, &stored});
}

const PropertyRegistry::Stored* PropertyRegistry::findStored(const std::string& name) const noexcept {
    if (entries_.size() > kMaxProbes) {
        auto it = entries_.find(name);
        return it != entries_.end() ? &it->second : nullptr;
    }
    if (probes_.empty())
        return nullptr;
    const std::size_t length = name.size();
    const uint64_t prefix = namePrefix(name);
    const std::size_t slots = probes_.size();
    for (std::size_t slot = probeSlot(length, prefix, slots);; slot = (slot + 1) & (slots - 1)) {
        const NameProbe& probe = probes_[slot];
        if (probe.name == nullptr)
            return nullptr;
        if (probe.length == length && probe.prefix == prefix &&
            (length <= sizeof prefix ||
             std::memcmp(probe.name->data() + sizeof prefix, name.data() + sizeof prefix, length - sizeof prefix) == 0))
            return probe.stored;
    }
}

PropertyRegistry::WriteAccess PropertyRegistry::writeAccessOf(const SchemaEntry& entry, bool readOnly) {
    WriteAccess access;
    if (readOnly) {
        access.kind = WriteAccess::Kind::ReadOnly;
        return access;
    }
    const ZVAny* field = entry.find(PROPERTY_FIELD_SETTER);
    if (field == nullptr)
        return access;
    const std::any setter = field->toAny();
    if (const auto* withResult = std::any_cast<ZVAnySetterWithResult>(&setter)) {
        access.kind = WriteAccess::Kind::WithResult;
        access.withResult = std::make_shared<const ZVAnySetterWithResult>(*withResult);
    } else if (const auto* plain = std::any_cast<ZVAnySetter>(&setter)) {
        access.kind = WriteAccess::Kind::Plain;
        access.plain = std::make_shared<const ZVAnySetter>(*plain);
    } else {
        access.kind = WriteAccess::Kind::NotCallable;
    }
    return access;
}

ZVAnyMap PropertyRegistry::wholeEntry(const std::string& name, const SchemaEntry& entry) {
    ZVAnyMap whole = entry.toMap();
    if (!whole.hasKey(PROPERTY_FIELD_NAME))
        whole.set(PROPERTY_FIELD_NAME, ZVAny(name));
    return whole;
}

bool PropertyRegistry::hasProperty(const std::string& name) const {
    return findStored(name) != nullptr;
}

ZVAny PropertyRegistry::getProperty(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end())
        return ZVAny();
    return ZVAny(wholeEntry(name, it->second.entry));
}

Result<ZVAny> PropertyRegistry::getPropertyValue(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end())
        return Error{"Property `" + name + "` does not exist."};
    const SchemaEntry& entry = it->second.entry;

    if (const ZVAny* value = entry.find(PROPERTY_FIELD_VALUE))
        return makeSuccess(ZVAny(*value));

    if (const ZVAny* field = entry.find(PROPERTY_FIELD_GETTER)) {
        // A copy: the getter may register properties here, its own included, while it runs.
        const std::any getter = field->toAny();
        if (const auto* withResult = std::any_cast<ZVAnyGetterWithResult>(&getter))
            return (*withResult)();
        if (const auto* plain = std::any_cast<ZVAnyGetter>(&getter))
            return makeSuccess((*plain)());
        return Error{"Getter for property `" + name + "` is not callable."};
    }

    return readThroughDelegate(name);
}

Result<ZVAny> PropertyRegistry::readThroughDelegate(const std::string& name) const {
    if (delegate_ == nullptr || DelegateReadMark::isMarked(this, name))
        return noValue(name);
    Result<ZVAny> answer = [&] {
        DelegateReadMark mark(this, name);
        return delegate_->getValueForProperty(name);
    }();
    if (answer.isSuccess())
        return answer;
    return noValue(name);
}

ZVAnyMap PropertyRegistry::getPropertyValues() const {
    ZVAnyMap values;
    // Names first: a getter may register properties while the listing runs.
    std::vector<std::string> names;
    for (const auto& entry : entries_)
        names.push_back(entry.first);
    for (const auto& name : names) {
        Result<ZVAny> value = getPropertyValue(name);
        if (value.isSuccess())
            values.set(name, value.value());
    }
    return values;
}

ZVAnyMap PropertyRegistry::getProperties() const {
    ZVAnyMap listing;
    // A copy: a getter may register properties while the listing runs.
    const std::map<std::string, Stored, std::less<>> entries = entries_;
    for (const auto& [name, stored] : entries) {
        ZVAnyMap entry = wholeEntry(name, stored.entry);
        Result<ZVAny> value = getPropertyValue(name);
        if (value.isSuccess())
            entry.set(PROPERTY_FIELD_VALUE, value.value());
        entry.erase(PROPERTY_FIELD_GETTER);
        entry.erase(PROPERTY_FIELD_SETTER);
        listing.set(name, ZVAny(entry));
    }
    return listing;
}

Result<void> PropertyRegistry::setPropertyValue(const std::string& name, const ZVAny& value) {
    std::optional<Result<void>> written = setPropertyValueIfRegistered(name, value);
    if (!written)
        return Error{"Property `" + name + "` does not exist."};
    return std::move(*written);
}

std::optional<Result<void>> PropertyRegistry::setPropertyValueIfRegistered(const std::string& name,
                                                                           const ZVAny& value) {
    const Stored* stored = findStored(name);
    if (stored == nullptr)
        return std::nullopt;
    // A setter converts with ZVAny::convert, whose failure says only "bad any_cast": it goes on as
    // the same kind of exception, saying what the value should have been by the entry's type, for
    // every property alike.
    try {
        // The setter of a number property, the kind every fader writes, called here rather than
        // through the general write.
        const WriteAccess& access = stored->write;
        if (access.kind == WriteAccess::Kind::WithResult) [[likely]] {
            const RunningWrite running(access.withResult.get());
            return (*access.withResult)(value);
        }
        return write(name, access, value);
    } catch (const ValueTypeError&) {
        throw;
    } catch (const std::bad_any_cast&) {
        const ZVAny* type = stored->entry.find(PROPERTY_FIELD_TYPE);
        const std::string typeName =
            type != nullptr && type->type() == ZVAnyType::String ? ZVAny::convert<std::string>(*type) : std::string();
        throw ValueTypeError(SchemaValueCheck::typeRefusal(name, typeName));
    }
}

Result<void> PropertyRegistry::write(const std::string& name, const WriteAccess& access, const ZVAny& value) {
    switch (access.kind) {
    case WriteAccess::Kind::ReadOnly:
        return Error{"Property `" + name + "` is read-only."};
    case WriteAccess::Kind::NoSetter:
        break;
    case WriteAccess::Kind::NotCallable:
        return Error{"Setter for property `" + name + "` is not callable."};
    case WriteAccess::Kind::WithResult: {
        const RunningWrite running(access.withResult.get());
        return (*access.withResult)(value);
    }
    case WriteAccess::Kind::Plain: {
        const RunningWrite running(access.plain.get());
        (*access.plain)(value);
        return {};
    }
    }
    return Error{"Property `" + name + "` does not have a value to set."};
}

void PropertyRegistry::setValueDelegate(PropertyRegistryValueDelegate* delegate) {
    delegate_ = delegate;
}

} // namespace zentrova
