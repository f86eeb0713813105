/*
 * Builds the schema entry of a float property and wires a caller's get and set functions into an
 * object, with conversion and the finiteness check run before set sees a value.
 */
#include <zentrova/nodes/FloatProperty.h>

#include <zentrova/objects/ObjectTypeSchema.h>

#include <utility>

namespace zentrova {

ZVAnyMap floatPropertyEntry(const char* description, float defaultValue, float min, float max,
                            const char* unit) {
    ZVAnyMap entry{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny(description)},
        {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(defaultValue)},
        {PROPERTY_FIELD_MIN_VALUE, ZVAny(min)},
        {PROPERTY_FIELD_MAX_VALUE, ZVAny(max)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
    };
    if (unit != nullptr)
        entry.set(PROPERTY_FIELD_UNIT, ZVAny(unit));
    return entry;
}

Error notFiniteFloat(std::string_view key) {
    return Error{"Value for '" + std::string(key) + "' must be a finite number."};
}

void registerFloatProperty(ZentrovaObject& object, const std::string& name, const ZVAnyMap& entry,
                           std::function<float()> get, std::function<void(float)> set) {
    // The setter holds its own copy of the name, because the error text needs it on writes that
    // arrive long after this call has returned.
    object.registerProperty(
        name, entry,
        ZVAny(ZVAnyGetterWithResult([get = std::move(get)]() -> Result<ZVAny> { return ZVAny(get()); })),
        ZVAny(ZVAnySetterWithResult([name, set = std::move(set)](const ZVAny& value) -> Result<void> {
            // A NaN or infinity leaves here as an error before set() runs; a value that does not
            // convert throws from this line instead.
            const Result<float> converted = toFiniteFloat(name, value);
            if (converted.isError())
                return converted.error();
            set(converted.value());
            return {};
        })));
}

} // namespace zentrova
