/*
 * Checks how a ZVAny is built, converted, copied, moved and read in place, and how the AnyValue
 * helpers treat a std::any. Static assertions settle at compile time which types can construct a
 * value; the tests do the rest at run time and share no state. One table of values feeds two of
 * them: the first compares ZVAny::convert with the results written in the table, the second
 * compares it with the AnyValue rule applied to the value's std::any. Both turn std::bad_any_cast
 * into an empty optional, so a refusal is compared like any other result.
 */
#include <zentrova/core/AnyValue.h>
#include <zentrova/core/ZVAny.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {
namespace {

// The traps of implicit conversion do not compile.
static_assert(!std::is_constructible_v<ZVAny, long>);
static_assert(!std::is_constructible_v<ZVAny, unsigned long>);
// This holds where int64_t is an alias of long. On a platform that makes it long long it could not
// hold together with the assertion below that accepts long long.
static_assert(!std::is_constructible_v<ZVAny, int64_t>);
static_assert(!std::is_constructible_v<ZVAny, size_t>);
// Any object or function pointer converts to bool in C++, so a constructor taking bool would turn
// these into true if nothing stopped it.
static_assert(!std::is_constructible_v<ZVAny, double*>);
static_assert(!std::is_constructible_v<ZVAny, const float*>);
static_assert(!std::is_constructible_v<ZVAny, void*>);
static_assert(!std::is_constructible_v<ZVAny, int (*)()>);
// A callable whose return type matches none of the five kinds is refused, not guessed.
static_assert(!std::is_constructible_v<ZVAny, int (*)(const ZVAny&)>);
static_assert(!std::is_constructible_v<ZVAny, std::function<ZVAnyMap()>>);
// The return type is that of a getter with a result and the parameter is that of a setter. Each
// half fits one of the kinds, but the pair fits none, so both have to be checked.
static_assert(!std::is_constructible_v<ZVAny, std::function<Result<ZVAny>(const ZVAny&)>>);
static_assert(!std::is_constructible_v<ZVAny, std::function<void()>>);
// A captureless lambda of a wrong signature must not become a Bool through its function pointer.
constexpr auto kReturnsInt = [] { return 5; };
constexpr auto kTakesFloat = [](float) {};
static_assert(!std::is_constructible_v<ZVAny, decltype(kReturnsInt)>);
static_assert(!std::is_constructible_v<ZVAny, decltype(kTakesFloat)>);
// float* and char* are accepted where double*, const float* and void* above are not, so a new
// pointer type needs its own decision. In the same way long long is accepted but long is not.
static_assert(std::is_constructible_v<ZVAny, float*>);
static_assert(std::is_constructible_v<ZVAny, char*>);
static_assert(std::is_constructible_v<ZVAny, long long>);

// Marks a conversion that must throw std::bad_any_cast. It has no value type of its own, so it
// fits the optional of every column.
constexpr auto kFail = std::nullopt;

struct ConversionRow {
    const char* name;
    ZVAny value;
    std::optional<bool> asBool;
    std::optional<int> asInt;
    std::optional<unsigned int> asUInt;
    std::optional<float> asFloat;
    std::optional<double> asDouble;
    std::optional<std::string> asString;
};

// Only std::bad_any_cast counts as a refusal. Any other exception, such as std::out_of_range from
// a number parser, leaves this function and fails the test instead of passing for an expected
// failure.
template <typename T>
std::optional<T> tryConvert(const ZVAny& v) {
    try {
        return ZVAny::convert<T>(v);
    } catch (const std::bad_any_cast&) {
        return std::nullopt;
    }
}

// Equality is exact, without a tolerance, so a float result must be the very float expected. NaN
// is the exception: it differs from itself under ==, so two NaNs are matched by hand. Zeros of
// opposite sign count as equal.
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value())
        return false;
    if constexpr (std::is_floating_point_v<T>) {
        if (a && std::isnan(*a))
            return std::isnan(*b);
    }
    return !a || *a == *b;
}

// A bool prints as 1 or 0 here, not as the words true and false that its text conversion gives.
template <typename T>
std::string show(const std::optional<T>& v) {
    if (!v)
        return "fails";
    if constexpr (std::is_same_v<T, std::string>)
        return "\"" + *v + "\"";
    else
        return std::to_string(*v);
}

// Floating values are cut towards zero before the range check: -0.5 gives unsigned 0, -1.5 fails,
// and 4294967295.9 still gives 4294967295. Bool follows their int result: 0.5 becomes 0 and so
// false, while 1e10 has no int and so no bool. The 32-bit integers wrap instead of failing: -1
// gives unsigned 4294967295, and 3000000000u gives int 3000000000 - 4294967296 = -1294967296. A
// 64-bit integer fails in every column.
std::vector<ConversionRow> conversionTable() {
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The returned table outlives this array. The pointer row is there to be refused by the
    // conversions, and its address must not be read through.
    float samples[2] = {};
    // Text is read from the front and what follows the number is ignored: "12abc" gives 12, and
    // "1e3" gives the integer 1 but the double 1000. Unsigned results keep the low 32 bits, so
    // "99999999999" gives 99999999999 - 23 * 4294967296 = 1215752191 and "4294967296" gives 0,
    // while 2^64 fails. Bool takes the exact words true and false and otherwise follows the int,
    // so "2" is true and "yes" fails. Leading blanks are accepted before a number but not before a
    // word.
    return {
        {"empty", ZVAny(), kFail, kFail, kFail, kFail, kFail, kFail},
        {"pointer", ZVAny(samples), kFail, kFail, kFail, kFail, kFail, kFail},
        {"true", ZVAny(true), true, kFail, kFail, kFail, kFail, "true"},
        {"false", ZVAny(false), false, kFail, kFail, kFail, kFail, "false"},
        {"int -1", ZVAny(-1), true, -1, 4294967295u, -1.f, -1.0, "-1"},
        {"int 0", ZVAny(0), false, 0, 0u, 0.f, 0.0, "0"},
        {"uint 3e9", ZVAny(3000000000u), true, -1294967296, 3000000000u, 3e9f, 3e9, "3000000000"},
        {"long long 5", ZVAny(5LL), kFail, kFail, kFail, kFail, kFail, kFail},
        {"unsigned long long 5", ZVAny(5ULL), kFail, kFail, kFail, kFail, kFail, kFail},
        {"float 0.5", ZVAny(0.5f), false, 0, 0u, 0.5f, 0.5, "0.500000"},
        {"float 2.75", ZVAny(2.75f), true, 2, 2u, 2.75f, 2.75, "2.750000"},
        {"double -1.5", ZVAny(-1.5), true, -1, kFail, -1.5f, -1.5, "-1.500000"},
        {"double -0.5", ZVAny(-0.5), false, 0, 0u, -0.5f, -0.5, "-0.500000"},
        {"double 1e-7", ZVAny(1e-7), false, 0, 0u, 1e-7f, 1e-7, "0.000000"},
        {"double 100", ZVAny(100.0), true, 100, 100u, 100.f, 100.0, "100.000000"},
        // Outside the integer range or not a number: undefined in C++, refused here.
        {"double 1e10", ZVAny(1e10), kFail, kFail, kFail, 1e10f, 1e10, "10000000000.000000"},
        {"double 4294967295.9", ZVAny(4294967295.9), kFail, kFail, 4294967295u, 4294967296.f, 4294967295.9,
         "4294967295.900000"},
        {"double 2147483647.5", ZVAny(2147483647.5), true, 2147483647, 2147483647u, 2147483648.f, 2147483647.5,
         "2147483647.500000"},
        {"double -2147483648.9", ZVAny(-2147483648.9), true, std::numeric_limits<int>::min(), kFail,
         -2147483648.f, -2147483648.9, "-2147483648.900000"},
        {"double -2147483649", ZVAny(-2147483649.0), kFail, kFail, kFail, -2147483648.f, -2147483649.0,
         "-2147483649.000000"},
        {"float NaN", ZVAny(nanF), kFail, kFail, kFail, nanF, static_cast<double>(nanF), "nan"},
        {"double inf", ZVAny(inf), kFail, kFail, kFail, static_cast<float>(inf), inf, "inf"},
        {"text 12abc", ZVAny("12abc"), true, 12, 12u, 12.f, 12.0, "12abc"},
        {"text 1.9", ZVAny("1.9"), true, 1, 1u, 1.9f, 1.9, "1.9"},
        {"text   -7", ZVAny("  -7"), true, -7, 4294967289u, -7.f, -7.0, "  -7"},
        {"text abc", ZVAny("abc"), kFail, kFail, kFail, kFail, kFail, "abc"},
        {"text true", ZVAny("true"), true, kFail, kFail, kFail, kFail, "true"},
        {"text false", ZVAny("false"), false, kFail, kFail, kFail, kFail, "false"},
        {"text 1", ZVAny("1"), true, 1, 1u, 1.f, 1.0, "1"},
        {"text 2", ZVAny("2"), true, 2, 2u, 2.f, 2.0, "2"},
        {"text 0", ZVAny("0"), false, 0, 0u, 0.f, 0.0, "0"},
        {"text TRUE", ZVAny("TRUE"), kFail, kFail, kFail, kFail, kFail, "TRUE"},
        {"text yes", ZVAny("yes"), kFail, kFail, kFail, kFail, kFail, "yes"},
        {"text ' true'", ZVAny(" true"), kFail, kFail, kFail, kFail, kFail, " true"},
        {"empty text", ZVAny(""), kFail, kFail, kFail, kFail, kFail, ""},
        {"null C text", ZVAny(static_cast<const char*>(nullptr)), kFail, kFail, kFail, kFail, kFail, ""},
        {"text 99999999999", ZVAny(std::string("99999999999")), kFail, kFail, 1215752191u, 99999999999.f,
         99999999999.0, "99999999999"},
        {"text -1", ZVAny("-1"), true, -1, 4294967295u, -1.f, -1.0, "-1"},
        {"text 4294967296", ZVAny("4294967296"), kFail, kFail, 0u, 4294967296.f, 4294967296.0, "4294967296"},
        {"text 2^64", ZVAny("18446744073709551616"), kFail, kFail, kFail, 18446744073709551616.f,
         18446744073709551616.0, "18446744073709551616"},
        {"text 1e3", ZVAny("1e3"), true, 1, 1u, 1000.f, 1000.0, "1e3"},
        {"text 1e39", ZVAny("1e39"), true, 1, 1u, kFail, 1e39, "1e39"},
        {"vector", ZVAny(ZVAnyVector{1, 2}), kFail, kFail, kFail, kFail, kFail, kFail},
        {"map", ZVAny(ZVAnyMap{{"a", 1}}), kFail, kFail, kFail, kFail, kFail, kFail},
        {"function", ZVAny([] { return ZVAny(1); }), kFail, kFail, kFail, kFail, kFail, kFail},
    };
}

TEST(ZVAny, ConvertsByTheLenientTable) {
    for (const auto& row : conversionTable()) {
        // Names the row in each failure message. The checks are EXPECT, so one wrong cell does not
        // hide the rest of the table.
        SCOPED_TRACE(row.name);
        const auto b = tryConvert<bool>(row.value);
        const auto i = tryConvert<int>(row.value);
        const auto u = tryConvert<unsigned int>(row.value);
        const auto f = tryConvert<float>(row.value);
        const auto d = tryConvert<double>(row.value);
        const auto s = tryConvert<std::string>(row.value);
        EXPECT_TRUE(same(b, row.asBool)) << "bool: " << show(b) << " expected " << show(row.asBool);
        EXPECT_TRUE(same(i, row.asInt)) << "int: " << show(i) << " expected " << show(row.asInt);
        EXPECT_TRUE(same(u, row.asUInt)) << "unsigned: " << show(u) << " expected " << show(row.asUInt);
        EXPECT_TRUE(same(f, row.asFloat)) << "float: " << show(f) << " expected " << show(row.asFloat);
        EXPECT_TRUE(same(d, row.asDouble)) << "double: " << show(d) << " expected " << show(row.asDouble);
        EXPECT_TRUE(same(s, row.asString)) << "text: " << show(s) << " expected " << show(row.asString);
    }
}

// Counterpart of tryConvert that goes through toAny() and the given rule, with refusals mapped the
// same way. Rule is deduced, so the function passed in must not be an overloaded name.
template <typename T, typename Rule>
std::optional<T> tryRule(Rule&& rule, const ZVAny& v) {
    try {
        return rule(v.toAny());
    } catch (const std::bad_any_cast&) {
        return std::nullopt;
    }
}

// The number and bool conversions answer the inline kinds without going through std::any; they
// must give what the rule on the value's std::any gives, value for value and failure for failure.
TEST(ZVAny, InlineConversionsMatchTheRuleOnStdAny) {
    std::vector<ConversionRow> rows = conversionTable();
    // Values at the edges where a shortcut could part from the rule. 16777217 is 2^24 + 1, the
    // first whole number a float cannot hold, and rounds to 16777216. 2147483648u is one above the
    // largest int. 3.4e38 lies just inside the float range, and 1e-46 is below the smallest float
    // above zero. The expected columns are mere filler, since the loop below reads just the name
    // and the value.
    for (const ZVAny& extra : {ZVAny(std::numeric_limits<int>::min()), ZVAny(std::numeric_limits<int>::max()),
                               ZVAny(std::numeric_limits<unsigned int>::max()), ZVAny(16777217), ZVAny(16777217u),
                               ZVAny(2147483648u), ZVAny(-0.0f), ZVAny(-0.0), ZVAny(3.4e38), ZVAny(1e-46),
                               ZVAny(std::numeric_limits<long long>::min())})
        rows.push_back({"extra", extra, kFail, kFail, kFail, kFail, kFail, kFail});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ZVAny& v = row.value;
        EXPECT_TRUE(same(tryConvert<bool>(v), tryRule<bool>(AnyValue::toBool, v)));
        EXPECT_TRUE(same(tryConvert<int>(v), tryRule<int>(AnyValue::toInt, v)));
        EXPECT_TRUE(same(tryConvert<unsigned int>(v), tryRule<unsigned int>(AnyValue::toUInt, v)));
        EXPECT_TRUE(same(tryConvert<float>(v), tryRule<float>(AnyValue::toFloat, v)));
        EXPECT_TRUE(same(tryConvert<double>(v), tryRule<double>(AnyValue::toDouble, v)));
    }
}

// The four integer types share the Integer kind, so type() alone cannot tell an int from a long
// long. Only the type inside the std::any, which convert relies on, keeps them apart.
TEST(ZVAny, ConstructorsSetTheKind) {
    float samples[4] = {};
    const std::pair<ZVAny, ZVAnyType> cases[] = {
        {ZVAny(), ZVAnyType::Empty},
        {ZVAny(std::monostate{}), ZVAnyType::Empty},
        {ZVAny(true), ZVAnyType::Bool},
        {ZVAny(1), ZVAnyType::Integer},
        {ZVAny(1u), ZVAnyType::Integer},
        {ZVAny(1LL), ZVAnyType::Integer},
        {ZVAny(1ULL), ZVAnyType::Integer},
        {ZVAny(1.f), ZVAnyType::Float},
        {ZVAny(1.0), ZVAnyType::Double},
        {ZVAny("x"), ZVAnyType::String},
        {ZVAny(std::string("x")), ZVAnyType::String},
        {ZVAny(ZVAnyVector{}), ZVAnyType::Vector},
        {ZVAny(ZVAnyMap{}), ZVAnyType::Map},
        {ZVAny(samples), ZVAnyType::Pointer},
        {ZVAny([]() -> Result<ZVAny> { return ZVAny(); }), ZVAnyType::Function},
    };
    for (const auto& [value, kind] : cases)
        EXPECT_EQ(value.type(), kind) << static_cast<uint32_t>(kind);
    // Pins the number behind the Pointer kind, so that reordering the enumeration or inserting a
    // kind before it fails here.
    EXPECT_EQ(static_cast<uint32_t>(ZVAny(samples).type()), 9u);
}

TEST(ZVAny, CallablesAreStoredAsTheKindTheirReturnTypeNames) {
    int calls = 0;
    const ZVAny getterWithResult([]() -> Result<ZVAny> { return ZVAny(1); });
    const ZVAny getter([] { return ZVAny(2); });
    const ZVAny setterWithResult([&](const ZVAny&) -> Result<void> { ++calls; return {}; });
    const ZVAny setter([&](const ZVAny&) { ++calls; });
    const ZVAny handler([](const ZVAnyMap& p) -> Result<ZVAny> { return p.getAny("x"); });

    EXPECT_EQ(ZVAny::convert<int>(ZVAny::convert<ZVAnyGetterWithResult>(getterWithResult)().value()), 1);
    EXPECT_EQ(ZVAny::convert<int>(ZVAny::convert<ZVAnyGetter>(getter)()), 2);
    EXPECT_TRUE(ZVAny::convert<ZVAnySetterWithResult>(setterWithResult)(ZVAny(1)).isSuccess());
    ZVAny::convert<ZVAnySetter>(setter)(ZVAny(1));
    // Each setter ran once, which shows that the stored functions call the original lambdas with
    // their captured reference intact.
    EXPECT_EQ(calls, 2);
    const auto r = ZVAny::convert<ZVAnyActionHandler>(handler)(ZVAnyMap{{"x", 7}});
    EXPECT_EQ(ZVAny::convert<int>(r.value()), 7);

    // Each is held as exactly one function type: the registries rely on it to tell them apart.
    EXPECT_THROW(ZVAny::convert<ZVAnyGetter>(getterWithResult), std::bad_any_cast);
    EXPECT_THROW(ZVAny::convert<ZVAnySetter>(setterWithResult), std::bad_any_cast);
    // The handler also returns Result<ZVAny>; just its parameter sets it apart from a getter with
    // a result.
    EXPECT_THROW(ZVAny::convert<ZVAnyGetterWithResult>(handler), std::bad_any_cast);
}

TEST(ZVAny, SixtyFourBitValuesConvertOnlyToTheirOwnType) {
    const ZVAny big(5000000000LL);
    EXPECT_EQ(ZVAny::convert<long long>(big), 5000000000LL);
    // The number would fit, but the stored type decides and not the value. The same goes for long,
    // which stays a distinct type even where it is as wide as long long.
    EXPECT_THROW(ZVAny::convert<unsigned long long>(big), std::bad_any_cast);
    EXPECT_THROW(ZVAny::convert<long>(big), std::bad_any_cast);
    EXPECT_EQ(ZVAny::convert<unsigned long long>(ZVAny(18446744073709551615ULL)), 18446744073709551615ULL);
}

// toAny() holds a std::monostate for both values, so has_value() is true even for an empty one and
// cannot serve as a test for emptiness. A pointer cannot be told from an empty value that way
// either, nor fetched with convert: toPtr() or type() is needed. Copying the value copies the
// address, not the array.
TEST(ZVAny, EmptyAndPointerValuesHoldTheEmptyMarker) {
    float samples[2] = {};
    const ZVAny empty;
    const ZVAny pointer(samples);
    EXPECT_TRUE(empty.toAny().has_value());
    EXPECT_EQ(empty.toAny().type(), typeid(std::monostate));
    EXPECT_EQ(pointer.toAny().type(), typeid(std::monostate));
    EXPECT_EQ(empty.toPtr(), nullptr);
    EXPECT_EQ(ZVAny(1.f).toPtr(), nullptr);
    EXPECT_EQ(pointer.toPtr(), samples);
    const ZVAny copy = pointer;
    EXPECT_EQ(copy.toPtr(), samples);
    EXPECT_THROW(ZVAny::convert<float*>(pointer), std::bad_any_cast);
}

TEST(ZVAny, ContainerConversionsNeedTheExactContainer) {
    const ZVAny vector(ZVAnyVector{1});
    const ZVAny map(ZVAnyMap{{"a", 1}});
    EXPECT_THROW(ZVAny::convert<ZVAnyMap>(vector), std::bad_any_cast);
    EXPECT_THROW(ZVAny::convert<ZVAnyVector>(map), std::bad_any_cast);
    // An empty value does not pass for an empty container; it is refused like any other kind.
    EXPECT_THROW(ZVAny::convert<ZVAnyMap>(ZVAny()), std::bad_any_cast);
    EXPECT_THROW(ZVAny::convert<ZVAnyVector>(ZVAny()), std::bad_any_cast);
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(vector).size(), 1u);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(map).get<int>("a"), 1);
}

// Copies of a text, vector or map share what they hold; whatever is done to one copy, or to a map
// taken out of it, leaves every other copy as it was.
TEST(ZVAny, CopiesAreIndependentAndSelfAssignmentKeepsTheValue) {
    ZVAny original(ZVAnyMap{{"inner", ZVAnyMap{{"x", 1}}}});
    ZVAny copy = original;
    copy = ZVAny(3);
    EXPECT_EQ(original.type(), ZVAnyType::Map);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(original).get<ZVAnyMap>("inner").get<int>("x"), 1);

    const ZVAny second = original;
    ZVAnyMap taken = ZVAny::convert<ZVAnyMap>(second);
    taken.set("inner", ZVAny(ZVAnyMap{{"x", 2}}));
    taken.set("added", ZVAny("text"));
    ZVAny fromTaken(std::move(taken));
    // The map taken out now has two entries and a new inner map, while the held one keeps its
    // single entry.
    EXPECT_EQ(second.asMap()->size(), 1u);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(original).get<ZVAnyMap>("inner").get<int>("x"), 1);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(fromTaken).get<ZVAnyMap>("inner").get<int>("x"), 2);
    // Dropping one holder must leave the shared map alive for the other. The assignment after it
    // then gives original its map back for the self-assignment below.
    original = ZVAny();
    EXPECT_EQ(second.asMap()->get<ZVAnyMap>("inner").get<int>("x"), 1);
    original = second;

    ZVAny& alias = original;
    // Both sides are the same object, so an operator that released the old value before taking the
    // new one would lose the map here.
    original = alias;
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(original).get<ZVAnyMap>("inner").get<int>("x"), 1);
}

// Moving takes the value whole and leaves the source Empty; moving a value onto itself keeps it.
TEST(ZVAny, MovesTakeTheValueAndLeaveTheSourceEmpty) {
    std::vector<ZVAny> values{ZVAny(7), ZVAny(static_cast<long long>(1) << 40), ZVAny(2.5), ZVAny(true),
                              ZVAny("a text well past any short-string buffer"), ZVAny(ZVAnyMap{{"k", ZVAny(1)}})};
    for (ZVAny& source : values) {
        // Records what the source held. The std::any types are compared as well as the kinds,
        // because an int and a long long both report Integer.
        const ZVAny copy = source;
        ZVAny moved(std::move(source));
        EXPECT_EQ(moved.type(), copy.type());
        EXPECT_EQ(moved.toAny().type(), copy.toAny().type());
        EXPECT_EQ(source.type(), ZVAnyType::Empty); // NOLINT(bugprone-use-after-move)
        // Assigning to a moved-from value must work. It also puts the value back into the vector,
        // which the checks after the loop depend on.
        source = std::move(moved);
        EXPECT_EQ(source.type(), copy.type());
    }
    EXPECT_EQ(ZVAny::convert<long long>(values[1]), static_cast<long long>(1) << 40);
    EXPECT_EQ(ZVAny::convert<std::string>(values[4]), "a text well past any short-string buffer");

    ZVAny nested(ZVAnyMap{{"inner", ZVAny(ZVAnyMap{{"x", ZVAny(3)}})}});
    // The new value comes from inside the map that the assignment replaces, so letting go of the
    // old map must not destroy the inner one first.
    nested = std::move(ZVAny::convert<ZVAnyMap>(nested)["inner"]);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(nested).get<int>("x"), 3);

    ZVAny self(ZVAnyVector{ZVAny(1), ZVAny("two")});
    ZVAny& alias = self;
    self = std::move(alias);
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(self).size(), 2u);
}

// A flat list becomes a vector of mixed kinds, and a list of key and value pairs becomes a map.
// The inner ZVAny{{"c", 2.5f}} shows that a single pair in double braces is enough for a map.
TEST(ZVAny, BraceListsBuildVectorsAndMaps) {
    const ZVAny vector{1, "two"};
    ASSERT_EQ(vector.type(), ZVAnyType::Vector);
    const auto elements = ZVAny::convert<ZVAnyVector>(vector);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(ZVAny::convert<int>(elements[0]), 1);
    EXPECT_EQ(ZVAny::convert<std::string>(elements[1]), "two");

    const ZVAny map{{"a", 1}, {"b", ZVAny{{"c", 2.5f}}}};
    ASSERT_EQ(map.type(), ZVAnyType::Map);
    EXPECT_FLOAT_EQ(ZVAny::convert<ZVAnyMap>(map).get<ZVAnyMap>("b").get<float>("c"), 2.5f);
}

TEST(AnyValue, UnwrapsAHeldValue) {
    EXPECT_EQ(AnyValue::toInt(std::any(ZVAny(2.75f))), 2);
    EXPECT_EQ(AnyValue::toString(std::any(ZVAny(true))), "true");
    EXPECT_EQ(AnyValue::toInt(std::any(static_cast<const char*>("42"))), 42);
    // Null C text in a std::any is refused as a number, just as the table expects of a ZVAny built
    // from it.
    EXPECT_THROW(AnyValue::toInt(std::any(static_cast<const char*>(nullptr))), std::bad_any_cast);
}

// The source may be a vector of the element type itself, of std::any or of ZVAny. In the last two
// each element must hold exactly the wanted type.
TEST(AnyValue, BuildsSequencesOnlyFromExactElements) {
    using AnyMap = std::map<std::string, std::any>;
    EXPECT_EQ(AnyValue::toVector<ZVAny>(std::any(std::vector<ZVAny>{ZVAny(1), ZVAny(2)})).size(), 2u);
    const auto maps = AnyValue::toVector<ZVAnyMap>(std::any(std::vector<std::any>{ZVAnyMap{{"a", 1}}}));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].get<int>("a"), 1);
    EXPECT_EQ(AnyValue::toVector<AnyMap>(std::any(std::vector<std::any>{AnyMap{}, AnyMap{}})).size(), 2u);
    EXPECT_EQ(AnyValue::toVector<ZVAnyMap>(std::any(std::vector<ZVAny>{ZVAnyMap{}})).size(), 1u);
    // One int among the maps fails the whole conversion; no shortened sequence comes back.
    EXPECT_THROW(AnyValue::toVector<ZVAnyMap>(std::any(std::vector<std::any>{ZVAnyMap{}, 1})), std::bad_any_cast);
    // A ZVAnyVector is none of these sequences.
    EXPECT_THROW(AnyValue::toVector<ZVAny>(ZVAny(ZVAnyVector{1}).toAny()), std::bad_any_cast);
}

// Configuration read from a remote request counts as a number whatever width or text it came in,
// and never mistakes a bool, a word or a container for one.
TEST(ZVAny, AsNumberReadsEveryNumberKindAndRefusesTheRest) {
    // Unlike convert<double>, which fails for the 64-bit integers in the table above, asNumber
    // accepts them, and it reports a refusal as an empty optional. The largest unsigned value has
    // no exact double: it rounds to 2^64, as does the expected literal, so the exact comparison
    // still holds.
    const struct {
        ZVAny value;
        std::optional<double> number;
    } cases[] = {
        {ZVAny(7), 7.0},
        {ZVAny(7u), 7.0},
        {ZVAny(-2.5), -2.5},
        {ZVAny(0.5f), 0.5},
        {ZVAny(5000000000LL), 5000000000.0},
        {ZVAny(18446744073709551615ULL), 18446744073709551615.0},
        {ZVAny("48000"), 48000.0},
        {ZVAny(true), std::nullopt},
        {ZVAny(false), std::nullopt},
        {ZVAny("fast"), std::nullopt},
        {ZVAny(), std::nullopt},
        {ZVAny(ZVAnyVector{ZVAny(1)}), std::nullopt},
        {ZVAny(ZVAnyMap{{"a", ZVAny(1)}}), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].value.asNumber(), cases[i].number) << "case " << i;
}

// Maps and vectors read in place are the held ones, not copies; any other kind has none.
TEST(ZVAnyInPlace, MapsAndVectorsAreReadWhereTheyAreHeld) {
    const ZVAny map(ZVAnyMap{{"a", ZVAny(1)}});
    const ZVAny vector(ZVAnyVector{ZVAny(2), ZVAny(3)});
    ASSERT_NE(map.asMap(), nullptr);
    // Equal addresses from two calls show that no copy is made per call.
    EXPECT_EQ(map.asMap(), map.asMap());
    EXPECT_EQ(map.asMap()->get<int>("a"), 1);
    EXPECT_EQ(map.asVector(), nullptr);
    ASSERT_NE(vector.asVector(), nullptr);
    EXPECT_EQ(vector.asVector()->size(), 2u);
    EXPECT_EQ(vector.asMap(), nullptr);
    for (const ZVAny& other : {ZVAny(), ZVAny(1), ZVAny(1.5f), ZVAny("text"), ZVAny(true)}) {
        EXPECT_EQ(other.asMap(), nullptr);
        EXPECT_EQ(other.asVector(), nullptr);
    }
    // A text too, and a copy reads the very text the original holds.
    const ZVAny text(std::string(1000, 't'));
    const ZVAny copy(text);
    ASSERT_NE(text.asText(), nullptr);
    EXPECT_EQ(copy.asText(), text.asText());
    EXPECT_EQ(copy.asText()->size(), 1000u);
    for (const ZVAny& other : {ZVAny(), ZVAny(1), ZVAny(true), map, vector})
        EXPECT_EQ(other.asText(), nullptr);
}

} // namespace
} // namespace zentrova
