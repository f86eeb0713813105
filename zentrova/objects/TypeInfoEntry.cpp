/*
 * Builds the map that describes one property, with type, read-only flag and description in every
 * case.
 */
#include <zentrova/objects/TypeInfoEntry.h>

#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

ZVAny TypeInfoEntry::property(const char* type, bool readOnly, const char* description,
                              const ZVAny& defaultValue, const ZVAny& options) {
    ZVAnyMap entry{
        {PROPERTY_FIELD_TYPE, ZVAny(type)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(readOnly)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny(description)},
    };
    // The type is tested, not the value, so a default of false is kept.
    if (defaultValue.type() != ZVAnyType::Empty)
        entry.set(PROPERTY_FIELD_DEFAULT_VALUE, defaultValue);
    if (options.type() != ZVAnyType::Empty)
        entry.set(PROPERTY_FIELD_OPTIONS, options);
    return ZVAny(std::move(entry));
}

} // namespace zentrova
