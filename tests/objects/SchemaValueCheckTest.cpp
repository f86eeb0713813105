// What a key of each type takes: what the setters' conversions (ZVAny::convert) read exactly is
// taken as what they read; what they would misread or cannot read is refused in one line.
#include <zentrova/core/ZVAny.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace zentrova {
namespace {

struct ValueReadCase {
    const char* type;
    ZVAny value;
    std::optional<ZVAny> read; // nothing: refused
};

std::string describeRead(const std::optional<ZVAny>& read) {
    if (!read)
        return "refused";
    if (read->type() == ZVAnyType::Bool)
        return ZVAny::convert<bool>(*read) ? "true" : "false";
    if (const std::optional<double> number = read->asNumber(); number && read->type() != ZVAnyType::String)
        return std::to_string(*number);
    return "as given";
}

TEST(SchemaValueCheck, AKeyTakesWhatTheConversionsReadExactlyAndRefusesTheRest) {
    const ValueReadCase cases[] = {
        // Numbers: numbers of every width, texts the number parse reads whole.
        {PROPERTY_TYPE_FLOAT, ZVAny(0.5), ZVAny(0.5)},
        {PROPERTY_TYPE_FLOAT, ZVAny(0.5f), ZVAny(0.5)},
        {PROPERTY_TYPE_FLOAT, ZVAny(2), ZVAny(2.0)},
        {PROPERTY_TYPE_FLOAT, ZVAny("0.5"), ZVAny(0.5)},
        {PROPERTY_TYPE_FLOAT, ZVAny("  -96"), ZVAny(-96.0)},
        {PROPERTY_TYPE_FLOAT, ZVAny("1e3"), ZVAny(1000.0)},
        {PROPERTY_TYPE_FLOAT, ZVAny("half"), std::nullopt},
        {PROPERTY_TYPE_FLOAT, ZVAny("0.5s"), std::nullopt},
        {PROPERTY_TYPE_FLOAT, ZVAny("0.5 "), std::nullopt},
        {PROPERTY_TYPE_FLOAT, ZVAny(""), std::nullopt},
        {PROPERTY_TYPE_FLOAT, ZVAny("1e999"), std::nullopt},
        {PROPERTY_TYPE_FLOAT, ZVAny(true), std::nullopt},
        {PROPERTY_TYPE_FLOAT, ZVAny(), std::nullopt},
        {PROPERTY_TYPE_FLOAT, ZVAny(ZVAnyMap()), std::nullopt},
        // Whole numbers: as numbers, and texts in digits the 32-bit parses read as themselves.
        {PROPERTY_TYPE_INT, ZVAny(120), ZVAny(120.0)},
        {PROPERTY_TYPE_INT, ZVAny(120.0), ZVAny(120.0)},
        {PROPERTY_TYPE_INT, ZVAny("120"), ZVAny(120.0)},
        {PROPERTY_TYPE_INT, ZVAny("+16000"), ZVAny(16000.0)},
        {PROPERTY_TYPE_INT, ZVAny("-5"), ZVAny(-5.0)},
        {PROPERTY_TYPE_INT, ZVAny("4294967295"), ZVAny(4294967295.0)},
        {PROPERTY_TYPE_INT, ZVAny(16000.7), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny("48k"), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny("1.9"), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny("120.0"), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny("0x10"), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny("4294967296"), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny("-2147483649"), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny("fast"), std::nullopt},
        {PROPERTY_TYPE_INT, ZVAny(false), std::nullopt},
        // Flags: true and false, 0 and 1, as values or texts.
        {PROPERTY_TYPE_BOOLEAN, ZVAny(true), ZVAny(true)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny(1), ZVAny(true)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny(0), ZVAny(false)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny(1.0), ZVAny(true)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny("false"), ZVAny(false)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny("true"), ZVAny(true)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny("1"), ZVAny(true)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny("0"), ZVAny(false)},
        {PROPERTY_TYPE_BOOLEAN, ZVAny(2), std::nullopt},
        {PROPERTY_TYPE_BOOLEAN, ZVAny(0.5), std::nullopt},
        {PROPERTY_TYPE_BOOLEAN, ZVAny("yes"), std::nullopt},
        {PROPERTY_TYPE_BOOLEAN, ZVAny("TRUE"), std::nullopt},
        {PROPERTY_TYPE_BOOLEAN, ZVAny(" true"), std::nullopt},
        {PROPERTY_TYPE_BOOLEAN, ZVAny("2"), std::nullopt},
        // Texts, objects and lists: only themselves.
        {PROPERTY_TYPE_STRING, ZVAny("a.wav"), ZVAny("a.wav")},
        {PROPERTY_TYPE_STRING, ZVAny(5), std::nullopt},
        {PROPERTY_TYPE_OBJECT, ZVAny(ZVAnyMap()), ZVAny(ZVAnyMap())},
        {PROPERTY_TYPE_OBJECT, ZVAny("{}"), std::nullopt},
    };
    for (const ValueReadCase& c : cases) {
        std::string shown = c.value.type() == ZVAnyType::String ? "\"" + ZVAny::convert<std::string>(c.value) + "\""
                                                                : describeRead(c.value);
        SCOPED_TRACE(std::string(c.type) + " " + shown);
        const std::optional<ZVAny> read = SchemaValueCheck::read(c.value, c.type);
        EXPECT_EQ(describeRead(read), describeRead(c.read));
        EXPECT_EQ(SchemaValueCheck::isOfType(c.value, c.type), c.read.has_value());
    }
}

// The one-line refusal names what the key takes and the value as given; a range holds a number
// given as text as it holds the number.
TEST(SchemaValueCheck, TheRefusalOfADeclaredKeySaysWhatItTakesAndTheValueGiven) {
    const ZVAnyMap rate{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                        {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
                        {PROPERTY_FIELD_MAX_VALUE, ZVAny(768000)}};
    EXPECT_EQ(SchemaValueCheck::checkTaken("inputSampleRate", ZVAny("16000"), rate), std::nullopt);
    EXPECT_EQ(SchemaValueCheck::checkTaken("inputSampleRate", ZVAny("48k"), rate),
              "Value for 'inputSampleRate' must be a whole number between 0 and 768000, not \"48k\".");
    EXPECT_EQ(SchemaValueCheck::checkTaken("inputSampleRate", ZVAny("-16000"), rate),
              "Value for 'inputSampleRate' must be a whole number between 0 and 768000, not \"-16000\".");
    EXPECT_EQ(SchemaValueCheck::checkRange("inputSampleRate", ZVAny("800000"), rate),
              "Value for 'inputSampleRate' must be between 0 and 768000, not \"800000\".");
    const ZVAnyMap flag{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)}};
    EXPECT_EQ(SchemaValueCheck::checkTaken("repeat", ZVAny(1), flag), std::nullopt);
    EXPECT_EQ(SchemaValueCheck::checkTaken("repeat", ZVAny("yes"), flag),
              "Value for 'repeat' must be true or false, not \"yes\".");
    // Options hold what a text reads as.
    const ZVAnyMap channels{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                            {PROPERTY_FIELD_OPTIONS, ZVAny(ZVAnyVector{ZVAny(1), ZVAny(2)})}};
    EXPECT_EQ(SchemaValueCheck::check("channels", ZVAny("2"), channels), std::nullopt);
    EXPECT_EQ(SchemaValueCheck::check("channels", ZVAny("3"), channels),
              "Value for 'channels' must be one of 1, 2, not \"3\".");
    // A number the parse reads but no finite one.
    const ZVAnyMap number{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}};
    EXPECT_EQ(SchemaValueCheck::checkType("gain", ZVAny("inf"), number),
              "Value for 'gain' must be a finite number, not \"inf\".");
    EXPECT_EQ(SchemaValueCheck::checkType("gain", ZVAny(std::numeric_limits<double>::infinity()), number),
              "Value for 'gain' must be a finite number, not inf.");
}

// A usual range is no bound: a value the entry takes beyond it is said as given, with that range;
// one within it, or one the entry does not take, is not.
TEST(SchemaValueCheck, AValueBeyondTheUsualRangeIsSaidNotRefused) {
    const ZVAnyMap rate{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                        {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
                        {PROPERTY_FIELD_MAX_VALUE, ZVAny(4294967295u)},
                        {PROPERTY_FIELD_USUAL_MIN_VALUE, ZVAny(0)},
                        {PROPERTY_FIELD_USUAL_MAX_VALUE, ZVAny(768000)}};
    const std::pair<ZVAny, std::optional<std::string>> cases[] = {
        {ZVAny(768000), std::nullopt},
        {ZVAny(960000), "'outputSampleRate' is 960000, outside its usual range (between 0 and 768000)"},
        {ZVAny("960000"), "'outputSampleRate' is \"960000\", outside its usual range (between 0 and 768000)"},
        {ZVAny(4294967295u), "'outputSampleRate' is 4294967295, outside its usual range (between 0 and 768000)"},
        {ZVAny("48k"), std::nullopt},
    };
    for (const auto& [value, said] : cases) {
        EXPECT_EQ(SchemaValueCheck::outsideUsualRange("outputSampleRate", value, rate), said);
        if (said)
            EXPECT_EQ(SchemaValueCheck::checkTaken("outputSampleRate", value, rate), std::nullopt);
    }
    const ZVAnyMap plain{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)}};
    EXPECT_EQ(SchemaValueCheck::outsideUsualRange("count", ZVAny(1000000), plain), std::nullopt);
}

} // namespace
} // namespace zentrova
