/*
 * Implements a tagged value: held_ says which member of the slot_ union is live, so the two must
 * change together. Construction fills both, while copying, moving and release() keep the heap
 * record's holder count in step with the values pointing at it. Readers either get a typed pointer
 * into the record or go through heldAny(), which presents in-place and heap values alike as a
 * std::any. The conversions build on that view, and asNumber() in turn builds on convert<double>.
 */
#include <zentrova/core/AnyValue.h>
#include <zentrova/core/ZVAny.h>

namespace zentrova {

// A new record starts with a holder count of one, which stands for this value, so nothing is added
// here.
ZVAny::ZVAny(std::any value, ZVAnyType kind) {
    slot_.record = new Record{std::move(value), kind};
    held_ = Held::Heap;
}

ZVAny::ZVAny() = default;
ZVAny::ZVAny(std::monostate) : ZVAny() {}
ZVAny::ZVAny(bool v) : held_(Held::Bool) { slot_.b = v; }
ZVAny::ZVAny(int v) : held_(Held::Int) { slot_.i = v; }
ZVAny::ZVAny(unsigned int v) : held_(Held::UInt) { slot_.u = v; }
ZVAny::ZVAny(long long v) : held_(Held::LongLong) { slot_.ll = v; }
ZVAny::ZVAny(unsigned long long v) : held_(Held::ULongLong) { slot_.ull = v; }
ZVAny::ZVAny(float v) : held_(Held::Float) { slot_.f = v; }
ZVAny::ZVAny(double v) : held_(Held::Double) { slot_.d = v; }
// The null test comes first because building a std::string from a null pointer is undefined.
ZVAny::ZVAny(const char* v) : ZVAny(std::any(std::string(v != nullptr ? v : "")), ZVAnyType::String) {}
ZVAny::ZVAny(const std::string& v) : ZVAny(std::any(v), ZVAnyType::String) {}
ZVAny::ZVAny(const ZVAnyVector& v) : ZVAny(std::any(v), ZVAnyType::Vector) {}
ZVAny::ZVAny(const ZVAnyMap& v) : ZVAny(std::any(v), ZVAnyType::Map) {}
ZVAny::ZVAny(std::string&& v) : ZVAny(std::any(std::move(v)), ZVAnyType::String) {}
ZVAny::ZVAny(ZVAnyVector&& v) : ZVAny(std::any(std::move(v)), ZVAnyType::Vector) {}
ZVAny::ZVAny(ZVAnyMap&& v) : ZVAny(std::any(std::move(v)), ZVAnyType::Map) {}

ZVAny::ZVAny(std::initializer_list<ListElement> list) {
    ZVAnyVector values;
    values.reserve(list.size());
    // Elements of an initializer list are const, so each is copied, not moved; for a text, vector
    // or map that copy only raises a holder count.
    for (const auto& element : list)
        values.push_back(element.value);
    slot_.record = new Record{std::any(std::move(values)), ZVAnyType::Vector};
    held_ = Held::Heap;
}

ZVAny::ZVAny(std::initializer_list<std::pair<const std::string, ZVAny>> list)
    : ZVAny(std::any(ZVAnyMap(list)), ZVAnyType::Map) {}

ZVAny::ZVAny(float* pointer) : held_(Held::Pointer) { slot_.pointer = pointer; }

// The slot is copied bit for bit first, so for a heap value it already points at the source's
// record; the body then either counts this holder or replaces the pointer with a record of its
// own.
ZVAny::ZVAny(const ZVAny& other) : slot_(other.slot_), held_(other.held_) {
    if (held_ != Held::Heap)
        return;
    if (other.slot_.record->kind == ZVAnyType::Function)
        slot_.record = new Record{other.slot_.record->value, ZVAnyType::Function};
    else
        other.slot_.record->holders.fetch_add(1, std::memory_order_relaxed);
}

// The holder count stays as it is, since one holder replaces another. The source keeps the old
// bits in its slot, but its Empty tag stops its destructor from releasing them.
ZVAny::ZVAny(ZVAny&& other) noexcept : slot_(other.slot_), held_(other.held_) {
    other.held_ = Held::Empty;
}

// Copy before releasing: the source may live inside this value (an element of its own map).
ZVAny& ZVAny::operator=(const ZVAny& other) {
    if (this != &other) {
        // If copying throws, as a function's callable may, this value still holds what it held
        // before.
        ZVAny copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Take before releasing, for the same reason.
ZVAny& ZVAny::operator=(ZVAny&& other) noexcept {
    if (this != &other) {
        const Slot slot = other.slot_;
        const Held held = other.held_;
        // Must come before release(): that call may destroy the source itself, when it is an
        // element of this value's own map. Tagged Empty, the source then gives up no holder, and
        // nothing touches it afterwards.
        other.held_ = Held::Empty;
        release();
        slot_ = slot;
        held_ = held;
    }
    return *this;
}

ZVAny::~ZVAny() { release(); }

// The last holder deletes; what the others did with the record happens before (acquire-release).
void ZVAny::release() noexcept {
    // fetch_sub returns the count before the subtraction: with two holders the first release sees
    // 2 and leaves the record, the second sees 1 and deletes it.
    if (held_ == Held::Heap && slot_.record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete slot_.record;
    held_ = Held::Empty;
}

// The four integer widths all report Integer, so a caller that needs the exact width has to look
// at the type inside toAny().
ZVAnyType ZVAny::type() const {
    switch (held_) {
    case Held::Empty:
        return ZVAnyType::Empty;
    case Held::Bool:
        return ZVAnyType::Bool;
    case Held::Int:
    case Held::UInt:
    case Held::LongLong:
    case Held::ULongLong:
        return ZVAnyType::Integer;
    case Held::Float:
        return ZVAnyType::Float;
    case Held::Double:
        return ZVAnyType::Double;
    case Held::Pointer:
        return ZVAnyType::Pointer;
    case Held::Heap:
        break;
    }
    return slot_.record->kind;
}

// A std::any keeps these small types in itself: filling the scratch allocates nothing.
const std::any& ZVAny::heldAny(std::any& scratch) const {
    // The result refers either to the record or to the caller's scratch, so it is valid only while
    // both the value and the scratch live unchanged.
    switch (held_) {
    case Held::Heap:
        return slot_.record->value;
    // A pointer is presented as the empty marker, so even convert<float*> throws; toPtr() is the
    // way to get it.
    case Held::Empty:
    case Held::Pointer:
        scratch = std::monostate{};
        break;
    case Held::Bool:
        scratch = slot_.b;
        break;
    case Held::Int:
        scratch = slot_.i;
        break;
    case Held::UInt:
        scratch = slot_.u;
        break;
    case Held::LongLong:
        scratch = slot_.ll;
        break;
    case Held::ULongLong:
        scratch = slot_.ull;
        break;
    case Held::Float:
        scratch = slot_.f;
        break;
    case Held::Double:
        scratch = slot_.d;
        break;
    }
    return scratch;
}

std::any ZVAny::toAny() const {
    std::any scratch;
    // The return type is by value, so the std::any is copied out before scratch is destroyed.
    return heldAny(scratch);
}

float* ZVAny::toPtr() const { return held_ == Held::Pointer ? slot_.pointer : nullptr; }

const ZVAnyMap* ZVAny::asMap() const noexcept {
    // Given a pointer, any_cast answers a type mismatch with null instead of throwing, so texts
    // and functions need no separate test.
    return held_ == Held::Heap ? std::any_cast<ZVAnyMap>(&slot_.record->value) : nullptr;
}

ZVAnyMap* ZVAny::unsharedMap() noexcept {
    // Acquire: whatever the last other holder did with the map happens before it is changed here.
    if (held_ != Held::Heap || slot_.record->holders.load(std::memory_order_acquire) != 1)
        return nullptr;
    // Only this map's own entries are free to change: a nested map may still share its record with
    // other values and needs its own unsharedMap() call.
    return std::any_cast<ZVAnyMap>(&slot_.record->value);
}

const ZVAnyVector* ZVAny::asVector() const noexcept {
    return held_ == Held::Heap ? std::any_cast<ZVAnyVector>(&slot_.record->value) : nullptr;
}

const std::string* ZVAny::asText() const noexcept {
    return held_ == Held::Heap ? std::any_cast<std::string>(&slot_.record->value) : nullptr;
}

std::optional<double> ZVAny::asNumber() const {
    // Kinds convert never takes are answered without its exception: checks ask this of every value
    // they meet, objects and lists included, and a thrown exception costs a process more than the
    // rest of the check.
    switch (type()) {
    case ZVAnyType::Empty:
    case ZVAnyType::Bool:
    case ZVAnyType::Vector:
    case ZVAnyType::Map:
        return std::nullopt;
    default:
        break;
    }
    try {
        return convert<double>(*this);
    } catch (const std::exception&) {
    }
    // Int and UInt have already returned through convert<double>, so only the two 64-bit types are
    // left to probe. The cast rounds beyond 2^53: 9007199254740993 becomes 9007199254740992.
    if (type() == ZVAnyType::Integer) {
        // The copy needs a name because the pointers taken below point into it.
        const std::any held = toAny();
        if (const auto* wide = std::any_cast<long long>(&held))
            return static_cast<double>(*wide);
        if (const auto* wide = std::any_cast<unsigned long long>(&held))
            return static_cast<double>(*wide);
    }
    return std::nullopt;
}

// The number and bool conversions answer the inline kinds the rule maps by a plain cast (the
// per-block parameters of an engine are read this way) without filling a std::any and probing it
// type by type; every other kind, and every failure, goes through AnyValue as before.

template <>
bool ZVAny::convert<bool>(const ZVAny& value) {
    switch (value.held_) {
    case Held::Bool:
        return value.slot_.b;
    case Held::Int:
        // Any nonzero number is true, negative ones included.
        return value.slot_.i != 0;
    case Held::UInt:
        return value.slot_.u != 0;
    default:
        break;
    }
    std::any scratch;
    return AnyValue::toBool(value.heldAny(scratch));
}

template <>
int ZVAny::convert<int>(const ZVAny& value) {
    switch (value.held_) {
    case Held::Int:
        return value.slot_.i;
    case Held::UInt:
        // Values above the int range wrap: 4294967295 becomes -1. No exception reports this.
        return static_cast<int>(value.slot_.u);
    default:
        break;
    }
    std::any scratch;
    return AnyValue::toInt(value.heldAny(scratch));
}

template <>
unsigned int ZVAny::convert<unsigned int>(const ZVAny& value) {
    switch (value.held_) {
    case Held::UInt:
        return value.slot_.u;
    case Held::Int:
        // The reverse wrap: -1 becomes 4294967295.
        return static_cast<unsigned int>(value.slot_.i);
    default:
        break;
    }
    std::any scratch;
    return AnyValue::toUInt(value.heldAny(scratch));
}

// Integers beyond 2^24 may lose their last digits here: 16777217 becomes 16777216. Where that
// matters, convert<double> keeps them.
template <>
float ZVAny::convert<float>(const ZVAny& value) {
    switch (value.held_) {
    case Held::Float:
        return value.slot_.f;
    case Held::Double:
        return static_cast<float>(value.slot_.d);
    case Held::Int:
        return static_cast<float>(value.slot_.i);
    case Held::UInt:
        return static_cast<float>(value.slot_.u);
    default:
        break;
    }
    std::any scratch;
    return AnyValue::toFloat(value.heldAny(scratch));
}

// Each in-place case here is exact, since a double represents every float and every 32-bit
// integer. The 64-bit kinds are left to AnyValue.
template <>
double ZVAny::convert<double>(const ZVAny& value) {
    switch (value.held_) {
    case Held::Double:
        return value.slot_.d;
    case Held::Float:
        return value.slot_.f;
    case Held::Int:
        return value.slot_.i;
    case Held::UInt:
        return value.slot_.u;
    default:
        break;
    }
    std::any scratch;
    return AnyValue::toDouble(value.heldAny(scratch));
}

// Even a value that already is a text comes back as a separate string; asText() reads it without
// that copy.
template <>
std::string ZVAny::convert<std::string>(const ZVAny& value) {
    std::any scratch;
    return AnyValue::toString(value.heldAny(scratch));
}

} // namespace zentrova
