/*
 * Checks the JSON writer from both sides: the exact text it produces for a nested object, and the
 * error it reports for input that has no JSON form. Values are told apart by their object type and
 * not just by their number, and a refused value anywhere in the tree means that no text is
 * returned at all.
 */
#include <zentrova/platform/sim/foundation/NSArray.h>
#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSJSONSerialization.h>
#include <zentrova/platform/sim/foundation/NSNull.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zentrova::sim {
namespace {

TEST(NSJSONSerialization, WritesCompactJSONInEnumerationOrder) {
    // The boolean and the char 1 are equal as numbers but must come out as true and 1. The last
    // number is -(2^53 + 1), which a double cannot hold, so it has to be written from its integer
    // value.
    auto inner = NSMutableArray::make();
    inner->addObject(NSNumber::yes());
    inner->addObject(NSNumber::numberWithChar(1));
    inner->addObject(NSNull::null());
    inner->addObject(NSNumber::numberWithDouble(2.0));
    inner->addObject(NSNumber::numberWithFloat(0.1f));
    inner->addObject(NSNumber::numberWithLongLong(-9007199254740993LL));
    auto object = NSDictionary::withTextKeys({
        {"z", NSString::make("a \"quoted\" /path\\\n\x01")},
        {"a", inner},
        {"empty", NSDictionary::make({})},
        {"text", NSString::make("Gr\xC3\xBC\xC3\x9F" "e")},
    });
    std::shared_ptr<NSError> error;
    const auto json = NSJSONSerialization::dataWithJSONObject(object, &error);
    ASSERT_TRUE(json.has_value()) << error->localizedDescription();
    EXPECT_EQ(*json, "{\"z\":\"a \\\"quoted\\\" \\/path\\\\\\n\\u0001\",\"a\":[true,1,null,2,0.1,-9007199254740993],"
                     "\"empty\":{},\"text\":\"Gr\xC3\xBC\xC3\x9F" "e\"}");
}

TEST(NSJSONSerialization, RefusesWhatJSONCannotHold) {
    // Wraps the value one level down, so that the check on the value is reached and not the one on
    // the top-level type.
    auto dictionaryWith = [](id value) { return NSDictionary::withTextKeys({{"k", std::move(value)}}); };
    struct Case {
        const char* name;
        id object;
        std::string message;
    };
    const Case cases[] = {
        {"nil", nullptr, "Invalid top-level object in JSON write (nil)"},
        {"top-level text", NSString::make("x"), "Invalid top-level type in JSON write (NSString)"},
        {"top-level number", NSNumber::numberWithInt(1), "Invalid top-level type in JSON write (NSNumber)"},
        {"number key", NSDictionary::make({{NSNumber::numberWithInt(1), NSString::make("v")}}),
         "Invalid (non-string) key in JSON dictionary"},
        {"NaN", dictionaryWith(NSNumber::numberWithDouble(std::nan(""))), "Invalid number value (NaN) in JSON write"},
        {"infinity", NSArray::make({NSNumber::numberWithFloat(std::numeric_limits<float>::infinity())}),
         "Invalid number value (infinite) in JSON write"},
        {"foreign object", dictionaryWith(std::make_shared<NSObject>()), "Invalid type in JSON write (NSObject)"},
        {"nested foreign object", NSArray::make({NSArray::make({NSError::make("d", 1)})}),
         "Invalid type in JSON write (NSError)"},
    };
    for (const Case& c : cases) {
        // A new pointer for each case, so an error left from the case before cannot satisfy the
        // checks.
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(c.object, &error).has_value()) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain) << c.name;
        EXPECT_EQ(error->code(), 3852) << c.name;
        // Domain and code are the same for all these refusals; only the message tells the reason.
        EXPECT_EQ(error->localizedDescription(), c.message) << c.name;
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(c.object)) << c.name;
    }
}

} // namespace
} // namespace zentrova::sim
