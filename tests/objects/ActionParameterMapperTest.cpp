/*
 * Tests how values given to an action are fitted to the parameters it declares. The small helpers
 * come first, naming a value's type and converting it to a declared one; the mapper then applies
 * them by name, by type and by conversion. The last test reads the declarations from an object's
 * own action listing, the kind of map the mapper takes as its first argument.
 */
#include <zentrova/objects/ActionParameterMapper.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace zentrova;

namespace {

// Fills in both fields, since a declaration without the optional flag makes the mapper throw.
ZVAny parameter(const char* type, bool optional) {
    return ZVAny(ZVAnyMap{{ACTION_PARAMETER_FIELD_TYPE, ZVAny(type)},
                          {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(optional)}});
}

} // namespace

TEST(ActionParameterMapper, NamesTheTypeOfAValueByItsKind) {
    struct Case {
        ZVAny value;
        const char* type;
    };
    // Signed and unsigned integers share one name, as do float and double. Empty values, maps and
    // vectors are all "unknown", so a search by type cannot find them.
    const Case cases[] = {
        {ZVAny(true), "boolean"},       {ZVAny(1), "int"},          {ZVAny(5ull), "int"},
        {ZVAny(0.5f), "float"},         {ZVAny(0.5), "float"},      {ZVAny("x"), "string"},
        {ZVAny(), "unknown"},           {ZVAny(ZVAnyMap()), "unknown"}, {ZVAny(ZVAnyVector()), "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getTypeOfParameterValue(c.value), c.type) << c.type;
}

TEST(ActionParameterMapper, ConvertsLenientlyOrYieldsNothing) {
    EXPECT_TRUE(ZVAny::convert<bool>(*convertParameterValueToType(ZVAny(1), "boolean")));
    EXPECT_EQ(convertParameterValueToType(ZVAny("12"), "int")->type(), ZVAnyType::Integer);
    EXPECT_EQ(convertParameterValueToType(ZVAny(2.0), "float")->type(), ZVAnyType::Float);
    EXPECT_EQ(ZVAny::convert<std::string>(*convertParameterValueToType(ZVAny(3), "string")), "3");
    EXPECT_FALSE(convertParameterValueToType(ZVAny("loud"), "float"));
    EXPECT_FALSE(convertParameterValueToType(ZVAny(ZVAnyMap()), "int"));
    // "object" and "array" are never conversion targets; even a map does not convert to "object".
    // Such values can only be passed on under their own name.
    for (const ZVAny& any : {ZVAny(1), ZVAny("x"), ZVAny(ZVAnyMap())}) {
        EXPECT_FALSE(convertParameterValueToType(any, "object"));
        EXPECT_FALSE(convertParameterValueToType(any, "array"));
    }
}

TEST(ActionParameterMapper, MapsByNameThenByTypeThenByConversion) {
    struct Case {
        const char* what;
        ZVAnyMap declared;
        ZVAnyMap given;
        const char* expectedJson;
    };
    // A value with the declared name wins, and is passed on as it is when it cannot be converted.
    // Otherwise a required parameter takes a value of its own type, then one that converts: 1
    // under "data" becomes true for "enabled". Values are not used up, so one can fill both "a"
    // and "b". Optional parameters skip these searches.
    const Case cases[] = {
        {"same type passes unchanged", {{"gain", parameter("float", false)}}, {{"gain", ZVAny(0.5)}}, R"({"gain":0.5})"},
        {"text converts by name", {{"gain", parameter("float", false)}}, {{"gain", ZVAny("0.25")}}, R"({"gain":0.25})"},
        {"failed conversion passes the value", {{"gain", parameter("float", false)}}, {{"gain", ZVAny("loud")}},
         R"({"gain":"loud"})"},
        {"type scan", {{"level", parameter("float", false)}}, {{"data", ZVAny(0.8f)}}, R"({"level":0.800000011920929})"},
        {"conversion scan", {{"enabled", parameter("boolean", false)}}, {{"data", ZVAny(1)}}, R"({"enabled":true})"},
        {"optional only by name", {{"count", parameter("int", true)}}, {{"data", ZVAny(3)}}, R"({})"},
        {"one value fills several", {{"a", parameter("float", false)}, {"b", parameter("float", false)}},
         {{"data", ZVAny(2.0)}}, R"({"a":2.0,"b":2.0})"},
        {"array never by type", {{"items", parameter("array", false)}}, {{"data", ZVAny(ZVAnyVector{ZVAny(1)})}},
         R"({})"},
        {"array by name", {{"items", parameter("array", false)}}, {{"items", ZVAny(ZVAnyVector{ZVAny(1)})}},
         R"({"items":[1]})"},
        {"first in key order wins", {{"x", parameter("int", false)}}, {{"b", ZVAny(2)}, {"a", ZVAny(1)}}, R"({"x":1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZVAnyMap::mapToJson(mapActionParameters(c.declared, c.given)), c.expectedJson) << c.what;

    ZVAnyMap mapped = mapActionParameters({{"gain", parameter("float", false)}}, {{"gain", ZVAny("0.25")}});
    // The JSON text shows the number but not how it is stored, so the type is checked separately.
    EXPECT_EQ(mapped.getAny("gain").type(), ZVAnyType::Float);
}

// Name and type both match here, so the missing optional flag alone is enough to throw.
TEST(ActionParameterMapper, ADeclarationWithoutTypeOrOptionalFlagThrows) {
    ZVAnyMap declared{{"gain", ZVAny(ZVAnyMap{{ACTION_PARAMETER_FIELD_TYPE, ZVAny("float")}})}};
    EXPECT_THROW(mapActionParameters(declared, {{"gain", ZVAny(1.0f)}}), std::out_of_range);
}

TEST(ActionParameterMapper, ReadsDeclaredParametersFromTheObjectsOwnListing) {
    ZentrovaObject object("node");
    object.registerAction("trigger",
                          ZVAnyMap{{ACTION_FIELD_PARAMETERS, ZVAny(ZVAnyMap{{"velocity", parameter("float", false)}})}},
                          [](const ZVAnyMap&) -> Result<ZVAny> { return makeSuccess(ZVAny()); });
    // Registered without parameters and with an empty handler, which is fine because the lookup
    // only reads the listing and never runs the action.
    object.registerAction("bare", ZVAnyMap(), ZVAnyActionHandler());

    EXPECT_TRUE(getActionParametersForObject(object, "trigger").hasKey("velocity"));
    // This action was not registered above, yet the object lists it with two parameters. A listed
    // action without parameters yields an empty map, while an unlisted one throws, so callers can
    // tell the two apart.
    EXPECT_EQ(getActionParametersForObject(object, "setProperty").size(), 2u);
    EXPECT_TRUE(getActionParametersForObject(object, "bare").empty());
    EXPECT_THROW(getActionParametersForObject(object, "getState"), std::out_of_range)
        << "built-in actions are not listed";
}
