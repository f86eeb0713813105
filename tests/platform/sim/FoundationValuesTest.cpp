/*
 * Checks the value objects of the simulated Foundation layer: text, numbers, dictionaries, errors
 * and the null object. The rules build on each other: equality across number types decides which
 * dictionary keys count as the same, and text never equals a number. Factories return shared
 * pointers, so EXPECT_EQ on two of them tests identity, while isEqual compares content. Bad input
 * gives a null pointer from the string factories and an exception from the collections.
 */
#include <zentrova/platform/sim/foundation/NSArray.h>
#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSNull.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace zentrova::sim {
namespace {

TEST(NSString, RefusesBytesThatAreNotUTF8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The literals are split before the plain "e" because a hex escape takes every hex digit that
    // follows: \x9Fe would be read as one character code.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE2\x9C\x93", true}, // "Grüße — ✓"
        {"\xF0\x9F\x8E\xB5", true},                                  // U+1F3B5
        {"\xC3", false},                                             // cut short
        {"\xC0\xAF", false},                                         // overlong "/"
        {"\xED\xA0\x80", false},                                     // a surrogate
        {"\xF4\x90\x80\x80", false},                                 // above U+10FFFF
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSString::isValidUTF8(c.bytes), c.valid) << c.bytes;
        // The factory has to agree with the predicate on the same bytes: null for a refused text,
        // an object otherwise, even for the empty one.
        EXPECT_EQ(NSString::make(c.bytes) != nullptr, c.valid) << c.bytes;
    }
    EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nullptr);
    EXPECT_TRUE(NSString::make("a")->isEqual(*NSString::make("a")));
    // The dictionary test below needs this difference, as it uses the text 1 and the number 1 as
    // separate keys.
    EXPECT_FALSE(NSString::make("1")->isEqual(*NSNumber::numberWithInt(1)));
}

TEST(NSNumber, KeepsItsStorageTypeAndCutsIntegersToItsWidth) {
    struct Case {
        std::shared_ptr<NSNumber> number;
        CFNumberType type;
        long long value;
        std::string description;
    };
    // Narrow types keep only the low bits: 300 - 256 = 44 in 8 bits, 70000 - 65536 = 4464 in 16.
    // The largest unsigned 64-bit value does not fit SInt64, so it is stored as a double, which
    // rounds it up to 2^64; reading that back as long long stops at the maximum. Fractions are
    // cut, so 0.5 reads as 0.
    const Case cases[] = {
        {NSNumber::numberWithBool(true), CFNumberType::Char, 1, "1"},
        {NSNumber::numberWithChar(5), CFNumberType::Char, 5, "5"},
        {NSNumber::make(CFNumberType::SInt8, int64_t{300}), CFNumberType::SInt8, 44, "44"},
        {NSNumber::make(CFNumberType::SInt16, int64_t{70000}), CFNumberType::SInt16, 4464, "4464"},
        {NSNumber::numberWithInt(-7), CFNumberType::Int, -7, "-7"},
        {NSNumber::numberWithLongLong(2147483648LL), CFNumberType::SInt64, 2147483648LL, "2147483648"},
        {NSNumber::numberWithUnsignedInt(4294967295u), CFNumberType::SInt64, 4294967295LL, "4294967295"},
        {NSNumber::numberWithDouble(0.5), CFNumberType::Double, 0, "0.5"},
        {NSNumber::numberWithDouble(3.0), CFNumberType::Double, 3, "3"},
        {NSNumber::numberWithFloat(0.1f), CFNumberType::Float, 0, "0.1"},
        {NSNumber::numberWithUnsignedLongLong(18446744073709551615ull), CFNumberType::Double,
         std::numeric_limits<long long>::max(), "18446744073709551616"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.number->numberType(), c.type) << c.description;
        EXPECT_EQ(c.number->longLongValue(), c.value) << c.description;
        EXPECT_EQ(c.number->description(), c.description);
    }
    // The stored value is the float itself, about 0.100000001, although its description prints the
    // short form 0.1.
    EXPECT_EQ(NSNumber::numberWithFloat(0.1f)->doubleValue(), static_cast<double>(0.1f));
}

TEST(NSNumber, BooleansAreSingletonsEqualToOtherOnesAndZeros) {
    EXPECT_EQ(NSNumber::numberWithBool(true), NSNumber::yes());
    EXPECT_EQ(NSNumber::numberWithBool(false), NSNumber::no());
    EXPECT_TRUE(NSNumber::yes()->isBoolean());
    // The storage type cannot tell a boolean from a number, since numberWithBool and
    // numberWithChar both report Char.
    EXPECT_FALSE(NSNumber::numberWithChar(1)->isBoolean());
    EXPECT_TRUE(NSNumber::numberWithChar(1)->isEqual(*NSNumber::yes()));
    EXPECT_TRUE(NSNumber::numberWithDouble(0.0)->isEqual(*NSNumber::no()));
    // Equality goes by value, not by truth: 5 is nonzero but still differs from yes, which counts
    // as 1.
    EXPECT_FALSE(NSNumber::numberWithChar(5)->isEqual(*NSNumber::yes()));
    // Numbers that are equal must hash equal whatever their storage type, or hashed lookups would
    // miss them.
    EXPECT_EQ(NSNumber::numberWithInt(1)->hash(), NSNumber::numberWithDouble(1.0)->hash());
}

TEST(NSDictionary, KeepsInsertionOrderAndReplacesEqualKeysInPlace) {
    auto dictionary = NSMutableDictionary::make();
    dictionary->setObject(NSString::make("one"), "a");
    dictionary->setObject(NSString::make("two"), NSNumber::numberWithInt(1));
    dictionary->setObject(NSString::make("three"), "1");
    // Four calls leave three entries: 1.0 finds the entry of the int 1 and replaces its value
    // "two" in the second position.
    dictionary->setObject(NSString::make("four"), NSNumber::numberWithDouble(1.0)); // equal to the key 1
    ASSERT_EQ(dictionary->count(), 3u);
    std::string order;
    for (const auto& [key, value] : *dictionary)
        order += key->description() + "=" + value->description() + " ";
    // Both later keys print as 1; the first is the number, the second the text.
    EXPECT_EQ(order, "a=one 1=four 1=three ");
    EXPECT_EQ(objectAs<NSString>(dictionary->objectForKey("1"))->string(), "three");
    EXPECT_EQ(dictionary->objectForKey("missing"), nullptr);

    // A newly made string removes the entry, so keys are matched by content and not by pointer.
    dictionary->removeObjectForKey(NSString::make("a"));
    EXPECT_EQ(dictionary->count(), 2u);
    EXPECT_EQ(objectAs<NSString>(dictionary->objectForKey(NSNumber::numberWithInt(1)))->string(), "four");
    EXPECT_THROW(dictionary->setObject(nullptr, "x"), std::invalid_argument);
    EXPECT_THROW(NSMutableArray::make()->addObject(nullptr), std::invalid_argument);
}

TEST(NSError, DescribesItselfFromItsUserInfo) {
    auto described = NSError::withDescription("Zentrova", 4242, "Something failed");
    EXPECT_EQ(described->localizedDescription(), "Something failed");
    EXPECT_EQ(described->userInfo()->count(), 1u);
    auto bare = NSError::make("NSOSStatusErrorDomain", -50);
    // Without a description in the user info, the text is built from domain and code.
    EXPECT_EQ(bare->localizedDescription(), "The operation couldn\u2019t be completed. (NSOSStatusErrorDomain error -50.)");
    EXPECT_EQ(NSNull::null(), NSNull::null());
    EXPECT_EQ(NSNull::null()->description(), "<null>");
}

} // namespace
} // namespace zentrova::sim
