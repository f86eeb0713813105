/*
 * Matches given values to the parameters an action declares. One function reads the declarations
 * out of an object's own action listing, in the form that mapActionParameters takes. That function
 * walks the declarations and relies on the other two: one names a value's type for exact matches,
 * the other attempts a conversion when no exact match is found. Nothing is kept between calls.
 */
#include <zentrova/objects/ActionParameterMapper.h>

#include <zentrova/core/AnyValue.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <any>
#include <exception>

namespace zentrova {

namespace {

constexpr const char* UNKNOWN_PARAMETER_TYPE = "unknown";
constexpr const char* ACTION_GET_ACTIONS = "getActions";

} // namespace

ZVAnyMap getActionParametersForObject(ZentrovaObject& object, const std::string& actionName) {
    Result<ZVAny> listing = object.callAction(ACTION_GET_ACTIONS, ZVAnyMap());
    if (listing.isError())
        return ZVAnyMap();
    const ZVAnyMap actions = ZVAny::convert<ZVAnyMap>(listing.value());
    const ZVAnyMap entry = ZVAny::convert<ZVAnyMap>(actions.getAny(actionName));
    if (!entry.hasKey(ACTION_FIELD_PARAMETERS))
        return ZVAnyMap();
    return ZVAny::convert<ZVAnyMap>(entry[ACTION_FIELD_PARAMETERS]);
}

std::string getTypeOfParameterValue(const ZVAny& value) {
    switch (value.type()) {
    case ZVAnyType::Bool:
        return ACTION_PARAMETER_TYPE_BOOLEAN;
    case ZVAnyType::Integer:
        return ACTION_PARAMETER_TYPE_INT;
    // Both widths count as "float", so mapActionParameters passes a double on as it is instead of
    // narrowing it through toFloat.
    case ZVAnyType::Float:
    case ZVAnyType::Double:
        return ACTION_PARAMETER_TYPE_FLOAT;
    case ZVAnyType::String:
        return ACTION_PARAMETER_TYPE_STRING;
    default:
        return UNKNOWN_PARAMETER_TYPE;
    }
}

std::optional<ZVAny> convertParameterValueToType(const ZVAny& value, const std::string& typeName) {
    try {
        const std::any held = value.toAny();
        if (typeName == ACTION_PARAMETER_TYPE_BOOLEAN)
            return ZVAny(AnyValue::toBool(held));
        if (typeName == ACTION_PARAMETER_TYPE_INT)
            return ZVAny(AnyValue::toInt(held));
        if (typeName == ACTION_PARAMETER_TYPE_FLOAT)
            return ZVAny(AnyValue::toFloat(held));
        if (typeName == ACTION_PARAMETER_TYPE_STRING)
            return ZVAny(AnyValue::toString(held));
    } catch (const std::exception&) {
        // A value of a kind the conversion cannot read simply does not fit this parameter.
    }
    // Reached for an unknown type name as well as after a caught exception.
    return std::nullopt;
}

ZVAnyMap mapActionParameters(const ZVAnyMap& declaredParameters, const ZVAnyMap& givenValues) {
    ZVAnyMap mapped;
    for (const auto& [name, declared] : declaredParameters) {
        const ZVAnyMap schema = ZVAny::convert<ZVAnyMap>(declared);
        const std::string type = schema.get<std::string>(ACTION_PARAMETER_FIELD_TYPE);
        const bool optional = schema.get<bool>(ACTION_PARAMETER_FIELD_IS_OPTIONAL);

        if (givenValues.hasKey(name)) {
            const ZVAny given = givenValues.getAny(name);
            if (getTypeOfParameterValue(given) == type) {
                mapped.set(name, given);
            } else {
                // A value that does not convert is passed on in its original type, so a mapped
                // value need not have the declared type.
                mapped.set(name, convertParameterValueToType(given, type).value_or(given));
            }
            continue;
        }
        // An optional parameter is matched by name alone; a value is never picked for it by type.
        if (optional)
            continue;

        bool filled = false;
        // Given values are not used up: with required int parameters "a" and "b" and only x = 5
        // given, both become 5. A value already matched by name can be picked again too.
        for (const auto& [givenName, given] : givenValues) {
            if (getTypeOfParameterValue(given) == type) {
                mapped.set(name, given);
                filled = true;
                break;
            }
        }
        if (filled)
            continue;
        // Runs only after every given value has failed the exact test, so a later value of the
        // right type wins over an earlier convertible one. If nothing converts, the parameter is
        // left out of the result without an error.
        for (const auto& [givenName, given] : givenValues) {
            if (auto converted = convertParameterValueToType(given, type)) {
                mapped.set(name, *converted);
                break;
            }
        }
    }
    return mapped;
}

} // namespace zentrova
