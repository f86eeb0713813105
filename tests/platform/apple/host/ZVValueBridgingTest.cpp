/*
 * Checks the value bridge in both directions: simulated Foundation objects become ZVAny values
 * through ConvertIdToAny, and ZVAny values become objects through ConvertAnyToId. The tests look
 * at the exact type that holds a value as well as the value itself, because core code that casts
 * to an exact type would fail on an equal number of another type. Small helpers unwrap a ZVAny
 * into std::any for this, and the number cases run as tables whose names label a failure. The
 * dictionary conversions to JSON text and to a ZVAnyMap come last, with the way each reports input
 * it refuses.
 */
#include <zentrova/platform/apple/host/ZVValueBridging.h>

#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/platform/sim/foundation/NSArray.h>
#include <zentrova/platform/sim/foundation/NSNull.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <tests/support/OutputCapture.h>

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>

namespace zentrova {
namespace {

using sim::CFNumberType;
using sim::NSNumber;

// The exact type a value holds, as the registries and the JSON writer see it.
const std::type_info& heldType(const ZVAny& value) {
    // A type_info object lives until the program ends, so the reference stays valid even if
    // toAny() hands back a temporary.
    return value.toAny().type();
}

// The cast succeeds only for the exact type: held<int> on a value holding long long throws
// std::bad_any_cast and fails the test. Each use is therefore a type check as well as a read.
template <typename T>
T held(const ZVAny& value) {
    return std::any_cast<T>(value.toAny());
}

// A bridged number's value, whatever exact type holds it.
double numberIn(const ZVAny& value) {
    // Kept in a local because the pointer casts below point into it.
    const std::any any = value.toAny();
    // Given a pointer, any_cast answers null on a mismatch instead of throwing, which lets the
    // types be tried in turn.
    if (const auto* v = std::any_cast<bool>(&any))
        return *v ? 1 : 0;
    if (const auto* v = std::any_cast<int>(&any))
        return *v;
    if (const auto* v = std::any_cast<long long>(&any))
        return static_cast<double>(*v);
    if (const auto* v = std::any_cast<float>(&any))
        return *v;
    // The last candidate is cast by value, so a type outside these five throws instead of passing
    // as some number.
    return std::any_cast<double>(any);
}

TEST(ConvertIdToAny, BridgesEveryNumberStorageAndTheOtherObjects) {
    struct Case {
        const char* name;
        sim::id object;
        const std::type_info& type;
        double value; // for numbers
    };
    // The factory takes its number as a double whatever the storage type, so one lambda serves
    // integer and floating rows alike.
    auto stored = [](CFNumberType type, double value) -> sim::id {
        return NSNumber::make(type, value);
    };
    // The storage type decides first, then sometimes the value. Char gives bool for 0 and 1 but
    // int for 5 and -3. SInt64 and NSInteger give int while the value fits and long long beyond:
    // 2147483647 is an int, 2147483648 is not. Int and Float keep their type, and the remaining
    // storages, integer ones such as Short and LongLong included, give double.
    const Case cases[] = {
        {"YES", NSNumber::yes(), typeid(bool), 1},
        {"NO", NSNumber::no(), typeid(bool), 0},
        {"char 1", NSNumber::numberWithChar(1), typeid(bool), 1},
        {"char 0", NSNumber::numberWithChar(0), typeid(bool), 0},
        {"char 5", NSNumber::numberWithChar(5), typeid(int), 5},
        {"char -3", NSNumber::numberWithChar(-3), typeid(int), -3},
        {"64-bit 2147483647", stored(CFNumberType::SInt64, 2147483647.0), typeid(int), 2147483647.0},
        {"64-bit 2147483648", stored(CFNumberType::SInt64, 2147483648.0), typeid(long long), 2147483648.0},
        {"64-bit -2147483649", stored(CFNumberType::SInt64, -2147483649.0), typeid(long long), -2147483649.0},
        {"NSInteger 7", stored(CFNumberType::NSInteger, 7), typeid(int), 7},
        {"NSInteger 2^40", stored(CFNumberType::NSInteger, 1099511627776.0), typeid(long long), 1099511627776.0},
        {"int", stored(CFNumberType::Int, -12), typeid(int), -12},
        {"float", stored(CFNumberType::Float, 0.25), typeid(float), 0.25},
        {"double", stored(CFNumberType::Double, 0.1), typeid(double), 0.1},
        {"SInt8", stored(CFNumberType::SInt8, 8), typeid(double), 8},
        {"SInt16", stored(CFNumberType::SInt16, 16), typeid(double), 16},
        {"SInt32", stored(CFNumberType::SInt32, 32), typeid(double), 32},
        {"Float32", stored(CFNumberType::Float32, 0.5), typeid(double), 0.5},
        {"Float64", stored(CFNumberType::Float64, 0.75), typeid(double), 0.75},
        {"short", stored(CFNumberType::Short, 3), typeid(double), 3},
        {"long", stored(CFNumberType::Long, 4), typeid(double), 4},
        {"long long", stored(CFNumberType::LongLong, 5), typeid(double), 5},
        {"CFIndex", stored(CFNumberType::CFIndex, 6), typeid(double), 6},
        {"CGFloat", stored(CFNumberType::CGFloat, 1.5), typeid(double), 1.5},
    };
    for (const Case& c : cases) {
        const ZVAny value = ConvertIdToAny(c.object);
        // Stops at the first wrong type, since numberIn would throw on a type it does not list.
        ASSERT_EQ(heldType(value), c.type) << c.name;
        EXPECT_EQ(numberIn(value), c.value) << c.name;
    }

    // The literal is split before the final e because a hex escape takes in every hex digit that
    // follows; joined, \x9F and e would be read as one escape.
    EXPECT_EQ(held<std::string>(ConvertIdToAny(sim::NSString::make("Gr\xC3\xBC\xC3\x9F" "e"))), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(ConvertIdToAny(nullptr).type(), ZVAnyType::Empty);
    EXPECT_EQ(ConvertIdToAny(sim::NSNull::null()).type(), ZVAnyType::Empty);
    auto foreign = std::make_shared<sim::NSObject>();
    // An object with no value form of its own crosses as its address in a long long. The local
    // foreign keeps the object alive while the two addresses are compared.
    EXPECT_EQ(held<long long>(ConvertIdToAny(foreign)), static_cast<long long>(reinterpret_cast<intptr_t>(foreign.get())));
}

TEST(ConvertIdToAny, BridgesNestedContainersAndLetsTheLaterOfTwoAlikeKeysWin) {
    auto array = sim::NSArray::make({sim::NSString::make("a"), sim::NSNull::null(), NSNumber::yes()});
    // Text "1" and number 1 are different keys here, but both become the text "1" in a ZVAnyMap.
    // Three entries therefore shrink to two.
    auto inner = sim::NSDictionary::make({
        {sim::NSString::make("1"), sim::NSString::make("text key")},
        {NSNumber::numberWithInt(1), sim::NSString::make("number key")}, // describes alike: it wins
        {sim::NSString::make("list"), array},
    });
    const ZVAny value = ConvertIdToAny(sim::NSDictionary::withTextKeys({{"inner", inner}}));
    const ZVAnyMap outer = held<ZVAnyMap>(value);
    const ZVAnyMap map = held<ZVAnyMap>(outer.getAny("inner"));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(held<std::string>(map.getAny("1")), "number key");
    const ZVAnyVector list = held<ZVAnyVector>(map.getAny("list"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(held<std::string>(list[0]), "a");
    EXPECT_EQ(list[1].type(), ZVAnyType::Empty); // NSNull inside a container is empty too
    EXPECT_TRUE(held<bool>(list[2]));
}

TEST(ConvertAnyToId, BridgesEveryHeldTypeIncludingUnsignedOnes) {
    struct Case {
        const char* name;
        ZVAny value;
        CFNumberType type;
        double number;
    };
    // Unsigned values go to SInt64 as long as they fit and to Double above that. As doubles,
    // 9223372036854775807 rounds up to 9223372036854775808, so the last two rows expect the same
    // number and only the storage type tells them apart.
    const Case numbers[] = {
        {"int", ZVAny(-5), CFNumberType::Int, -5},
        {"double", ZVAny(0.1), CFNumberType::Double, 0.1},
        {"float", ZVAny(0.5f), CFNumberType::Float, 0.5},
        {"long long", ZVAny(2147483648LL), CFNumberType::SInt64, 2147483648.0},
        {"unsigned int", ZVAny(4294967295u), CFNumberType::SInt64, 4294967295.0},
        {"unsigned long long", ZVAny(9223372036854775807ull), CFNumberType::SInt64, 9223372036854775807.0},
        {"unsigned long long above", ZVAny(9223372036854775808ull), CFNumberType::Double, 9223372036854775808.0},
    };
    for (const Case& c : numbers) {
        const auto number = sim::objectAs<NSNumber>(ConvertAnyToId(c.value));
        ASSERT_NE(number, nullptr) << c.name;
        EXPECT_EQ(number->numberType(), c.type) << c.name;
        EXPECT_EQ(number->doubleValue(), c.number) << c.name;
    }
    EXPECT_EQ(ConvertAnyToId(ZVAny(true)), NSNumber::yes());
    EXPECT_EQ(ConvertAnyToId(ZVAny(false)), NSNumber::no());
    EXPECT_EQ(sim::objectAs<sim::NSString>(ConvertAnyToId(ZVAny(std::string("t"))))->string(), "t");
    EXPECT_EQ(sim::objectAs<sim::NSString>(ConvertAnyToId(ZVAny("c")))->string(), "c");
    EXPECT_EQ(ConvertAnyToId(ZVAny(std::string("\xFF"))), nullptr); // not UTF-8: no platform form

    // Empty values, raw pointers and functions answer null at the top level; the next test shows
    // what stands for them inside a container.
    float samples[2] = {};
    EXPECT_EQ(ConvertAnyToId(ZVAny()), nullptr);
    EXPECT_EQ(ConvertAnyToId(ZVAny(samples)), nullptr);
    EXPECT_EQ(ConvertAnyToId(ZVAny([]() { return ZVAny(1); })), nullptr);
}

TEST(ConvertAnyToId, ContainersHoldNSNullWhereAValueHasNoPlatformForm) {
    float samples[1] = {};
    const ZVAny value(ZVAnyMap{
        {"list", ZVAny(ZVAnyVector{ZVAny(1), ZVAny(), ZVAny(7u)})},
        {"pointer", ZVAny(samples)},
        {"nested", ZVAny(ZVAnyMap{{"x", ZVAny(2.5)}})},
    });
    const auto dictionary = sim::objectAs<sim::NSDictionary>(ConvertAnyToId(value));
    ASSERT_NE(dictionary, nullptr);
    // The key stays in the dictionary with NSNull as its object, so it can be told from a key that
    // was never there.
    EXPECT_EQ(dictionary->objectForKey("pointer"), sim::NSNull::null());
    const auto list = sim::objectAs<sim::NSArray>(dictionary->objectForKey("list"));
    ASSERT_EQ(list->count(), 3u);
    EXPECT_EQ(list->objectAtIndex(1), sim::NSNull::null());
    EXPECT_EQ(sim::objectAs<NSNumber>(list->objectAtIndex(2))->longLongValue(), 7);
    EXPECT_EQ(sim::objectAs<NSNumber>(sim::objectAs<sim::NSDictionary>(dictionary->objectForKey("nested"))->objectForKey("x"))
                  ->doubleValue(),
              2.5);

    // Round trip of the kinds the core makes.
    const ZVAny back = ConvertIdToAny(dictionary);
    // 2.5 comes back as a double because Double storage bridges to double. The type is not kept
    // for every kind: 7u goes out as SInt64 and would return as an int.
    EXPECT_EQ(held<double>(held<ZVAnyMap>(held<ZVAnyMap>(back).getAny("nested")).getAny("x")), 2.5);
}

TEST(JSONStringFromDictionary, AnswersCompactTextOrLogsTheRefusal) {
    // The fallback "?" turns a missing result into a failed comparison instead of an exception.
    EXPECT_EQ(JSONStringFromDictionary(sim::NSDictionary::withTextKeys({{"a", NSNumber::numberWithInt(1)}})).value_or("?"),
              "{\"a\":1}");
    // Descriptor 2 is standard error. The capture has to begin before the refused call, which
    // writes its log line while it runs.
    test::OutputCapture capture(2);
    std::shared_ptr<sim::NSError> error;
    EXPECT_FALSE(JSONStringFromDictionary(sim::NSDictionary::withTextKeys({{"nan", NSNumber::numberWithDouble(std::nan(""))}}),
                                          &error)
                     .has_value());
    EXPECT_NE(capture.finish().find("Error converting dictionary to JSON: Invalid number value (NaN) in JSON write"),
              std::string::npos);
    ASSERT_NE(error, nullptr);
}

TEST(ConvertNSDictionaryToAnyMap, TakesTextKeysAndRefusesOthers) {
    // A null dictionary counts as one without entries and is not an error.
    EXPECT_EQ(ConvertNSDictionaryToAnyMap(nullptr).size(), 0u);
    const ZVAnyMap map = ConvertNSDictionaryToAnyMap(sim::NSDictionary::withTextKeys({{"n", NSNumber::numberWithLongLong(2147483648LL)}}));
    EXPECT_EQ(held<long long>(map.getAny("n")), 2147483648LL);
    // Caught by hand so that the message can be compared too: it ends with the refused key's
    // description, 1 for the number key. An exception of another type escapes the handler and
    // fails the test.
    try {
        ConvertNSDictionaryToAnyMap(sim::NSDictionary::make({{NSNumber::numberWithInt(1), sim::NSNull::null()}}));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Parameter keys must be texts: 1");
    }
}

} // namespace
} // namespace zentrova
