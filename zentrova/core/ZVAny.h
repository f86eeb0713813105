#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAnyType.h>

#include <any>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zentrova {

class ZVAny;
class ZVAnyMap;
class ZVAnyVector;

// The five function objects a value can hold. The registries take them back out of toAny() by
// these exact types, so every callable is stored as one of them.
using ZVAnyGetterWithResult = std::function<Result<ZVAny>()>;
using ZVAnyGetter = std::function<ZVAny()>;
using ZVAnySetterWithResult = std::function<Result<void>(const ZVAny&)>;
using ZVAnySetter = std::function<void(const ZVAny&)>;
using ZVAnyActionHandler = std::function<Result<ZVAny>(const ZVAnyMap&)>;

namespace detail {

// Which of the five function kinds a callable is, chosen by its exact return type; 0 for none.
// The argument kinds are tried ZVAny first: a callable taking `const ZVAny&` also accepts a map
// (through ZVAny's map constructor), never the other way round.
template <typename F>
constexpr int zvAnyCallableKind() {
    using D = std::decay_t<F>;
    if constexpr (std::is_same_v<D, ZVAny>) {
        return 0;
    } else if constexpr (std::is_invocable_v<D&>) {
        using R = std::invoke_result_t<D&>;
        if constexpr (std::is_same_v<R, Result<ZVAny>>)
            return 1;
        else if constexpr (std::is_same_v<R, ZVAny>)
            return 2;
        else
            return 0;
    } else if constexpr (std::is_invocable_v<D&, const ZVAny&>) {
        using R = std::invoke_result_t<D&, const ZVAny&>;
        if constexpr (std::is_same_v<R, Result<void>>)
            return 3;
        else if constexpr (std::is_void_v<R>)
            return 4;
        else
            return 0;
    } else if constexpr (std::is_invocable_v<D&, const ZVAnyMap&>) {
        return std::is_same_v<std::invoke_result_t<D&, const ZVAnyMap&>, Result<ZVAny>> ? 5 : 0;
    } else {
        return 0;
    }
}

template <typename F>
concept ZVAnyCallable = zvAnyCallableKind<F>() != 0;

// Any other class type is refused outright rather than left to implicit conversions: a
// captureless lambda of a wrong signature would otherwise slip in as a Bool through its
// function-pointer conversion.
template <typename F>
concept ZVAnyForeignClass =
    std::is_class_v<std::decay_t<F>> && !ZVAnyCallable<F> && !std::is_same_v<std::decay_t<F>, ZVAny> &&
    !std::is_same_v<std::decay_t<F>, std::string> && !std::is_same_v<std::decay_t<F>, ZVAnyMap> &&
    !std::is_same_v<std::decay_t<F>, ZVAnyVector> && !std::is_same_v<std::decay_t<F>, std::monostate>;

} // namespace detail

// The one dynamic value: nothing, a bool, a number of an exact type, a text, a vector, a map, one
// of the five function objects, or a borrowed sample pointer.
//
// Empty values, bools, numbers and sample pointers are held in the value itself; texts, vectors,
// maps and functions live in a heap record. A text, vector or map record never changes once made
// (but for a map its one holder changes in place, see unsharedMap), so
// copies share it (counted) rather than copying it a level at a time: type information and graph
// descriptions are copied from map to map all through a command's start. A copy of a value that
// holds a function copies the callable, since it may keep state of its own; a copy of a value that
// holds a vector or map shares everything inside it, functions included: both copies call the one
// callable, with its one state. A moved-from value is Empty. Not thread-safe beyond "many
// readers"; copies sharing a record may live on different threads.
//
// Constructors are deliberately narrow: `long`/`unsigned long` (int64_t and size_t on Linux) and
// pointers other than `float*` and C texts do not compile, because the implicit conversions they
// would fall into (a pointer to bool, a 64-bit integer to some other width) lose the value.
// Note that a brace list makes a vector: ZVAny{5} is a Vector holding 5; write ZVAny(5) for a number.
class ZVAny {
public:
    // One element of a brace list (defined below).
    struct ListElement;

    ZVAny();
    ZVAny(std::monostate);
    ZVAny(bool v);
    ZVAny(int v);
    ZVAny(unsigned int v);
    ZVAny(long long v);
    ZVAny(unsigned long long v);
    ZVAny(float v);
    ZVAny(double v);
    ZVAny(const char* v); // null gives the empty text
    ZVAny(const std::string& v);
    ZVAny(std::string&& v);
    ZVAny(const ZVAnyVector& v);
    ZVAny(ZVAnyVector&& v);
    ZVAny(std::initializer_list<ListElement> list);
    ZVAny(const ZVAnyMap& v);
    // Takes the map's entries: a map built only to be held (type information, parsed JSON) is not
    // copied a level at a time.
    ZVAny(ZVAnyMap&& v);
    ZVAny(std::initializer_list<std::pair<const std::string, ZVAny>> list);
    ZVAny(float* pointer); // borrowed, never dereferenced here

    ZVAny(long) = delete;
    ZVAny(unsigned long) = delete;
    template <typename P>
        requires(!std::is_same_v<std::remove_cv_t<P>, char> && !detail::ZVAnyCallable<P*>)
    ZVAny(P*) = delete;

    // Getters, setters and action handlers, stored as the matching std::function type. A callable
    // of any other signature does not compile.
    template <typename F>
        requires detail::ZVAnyCallable<F>
    ZVAny(F f);
    template <typename F>
        requires detail::ZVAnyForeignClass<F>
    ZVAny(F&&) = delete;

    ZVAny(const ZVAny& other);
    ZVAny& operator=(const ZVAny& other);
    ZVAny(ZVAny&& other) noexcept;
    ZVAny& operator=(ZVAny&& other) noexcept;
    ~ZVAny();

    ZVAnyType type() const;

    // A copy of the held value; the empty marker (std::monostate) for Empty and Pointer values.
    std::any toAny() const;

    // The pointer of a Pointer value, null for every other kind.
    float* toPtr() const;

    // The map or vector the value holds, read in place: what convert would copy out, without the
    // copy (a graph description is read this way, level by level). Null for every other kind.
    const ZVAnyMap* asMap() const noexcept;
    const ZVAnyVector* asVector() const noexcept;
    // The map the value holds, to change in place, when no other value shares its record; null
    // when another does, and for every other kind. For data made once and handed out again and
    // again (an event's, where it must not allocate): while a copy lives the record stays as it
    // was copied, and once the copies are gone nobody else can see the change. A value that is
    // copied on other threads must be kept from them while it is changed.
    ZVAnyMap* unsharedMap() noexcept;
    // The text the value holds, read in place (its length known without a copy); null for every
    // other kind.
    const std::string* asText() const noexcept;

    // The value as a number, or nothing when it is none. Numbers and number texts convert as
    // convert<double> does; a bool is no number here. A JSON number beyond 32 bits arrives as a
    // 64-bit integer, which convert takes only exactly: it is a number all the same.
    std::optional<double> asNumber() const;

    // Lenient among bool, int, unsigned int, float, double and std::string; exact for every other
    // target. Throws std::bad_any_cast when the value does not convert; never changes the value.
    template <typename T>
    static T convert(const ZVAny& value);

private:
    // The JSON writer reads held values in place: copying them out level by level (toAny) would
    // make writing a nested document quadratic in its depth.
    friend struct ZVAnyHeldValue;

    struct Record {
        std::any value;
        ZVAnyType kind = ZVAnyType::Empty;
        // The values holding this record; a function's record is never shared.
        std::atomic<uint32_t> holders{1};
    };

    // What the value holds in place; Heap means the record.
    enum class Held : unsigned char { Empty, Bool, Int, UInt, LongLong, ULongLong, Float, Double, Pointer, Heap };
    union Slot {
        bool b;
        int i;
        unsigned int u;
        long long ll;
        unsigned long long ull;
        float f;
        double d;
        float* pointer;
        Record* record;
    };

    ZVAny(std::any value, ZVAnyType kind);
    // The held value as a std::any: the record's own for heap values, `scratch` filled otherwise.
    const std::any& heldAny(std::any& scratch) const;
    void release() noexcept;

    Slot slot_{};
    Held held_ = Held::Empty;
};

// It accepts anything a ZVAny accepts except a nested brace list, which keeps
// {{"key", value}, ...} unambiguous: only the map constructor takes that.
struct ZVAny::ListElement {
    template <typename T>
        requires std::is_constructible_v<ZVAny, T&&>
    ListElement(T&& v) : value(std::forward<T>(v)) {}
    ZVAny value;
};

template <typename F>
    requires detail::ZVAnyCallable<F>
ZVAny::ZVAny(F f) {
    auto record = std::make_unique<Record>();
    constexpr int kind = detail::zvAnyCallableKind<F>();
    if constexpr (kind == 1)
        record->value = ZVAnyGetterWithResult(std::move(f));
    else if constexpr (kind == 2)
        record->value = ZVAnyGetter(std::move(f));
    else if constexpr (kind == 3)
        record->value = ZVAnySetterWithResult(std::move(f));
    else if constexpr (kind == 4)
        record->value = ZVAnySetter(std::move(f));
    else
        record->value = ZVAnyActionHandler(std::move(f));
    record->kind = ZVAnyType::Function;
    slot_.record = record.release();
    held_ = Held::Heap;
}

template <typename T>
T ZVAny::convert(const ZVAny& value) {
    std::any scratch;
    return std::any_cast<T>(value.heldAny(scratch));
}

template <>
bool ZVAny::convert<bool>(const ZVAny& value);
template <>
int ZVAny::convert<int>(const ZVAny& value);
template <>
unsigned int ZVAny::convert<unsigned int>(const ZVAny& value);
template <>
float ZVAny::convert<float>(const ZVAny& value);
template <>
double ZVAny::convert<double>(const ZVAny& value);
template <>
std::string ZVAny::convert<std::string>(const ZVAny& value);

template <typename T>
Result<ZVAny> Result<T>::toAny() const {
    if (isError())
        return std::get<1>(state_);
    return Result<ZVAny>(ZVAny(std::get<0>(state_)));
}

inline Result<ZVAny> Result<void>::toAny() const {
    if (isError())
        return std::get<1>(state_);
    return Result<ZVAny>(ZVAny());
}

} // namespace zentrova

// Values, maps and vectors are used together everywhere; one include brings all three.
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
