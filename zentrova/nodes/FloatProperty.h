#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <functional>
#include <cmath>
#include <string>
#include <string_view>

namespace zentrova {

// Float properties of nodes whose values reach per-sample DSP: a NaN or an infinity there would
// turn into NaN audio or a stuck state, so the setter refuses them and keeps the old value.

// A type-information entry of a writable float property: "type" "float", "description",
// "default", "min", "max", "readOnly" false and, when given, "unit".
ZVAnyMap floatPropertyEntry(const char* description, float defaultValue, float min, float max,
                            const char* unit = nullptr);

// Control thread. The value as ZVAny::convert<float> gives it (which throws std::bad_any_cast for a
// value that does not convert), or the error "Value for '<key>' must be a finite number.". In line,
// with the error's text built out of line: a fader's setter runs it on every write.
Result<float> toFiniteFloat(std::string_view key, const ZVAny& value);

// Control thread. Registers `name` with its type-information entry, a getter returning get() as a
// float value and a setter that passes finite values to set() and refuses the rest as above.
void registerFloatProperty(ZentrovaObject& object, const std::string& name, const ZVAnyMap& entry,
                           std::function<float()> get, std::function<void(float)> set);

// Implementation details

// The refusal of toFiniteFloat.
Error notFiniteFloat(std::string_view key);

inline Result<float> toFiniteFloat(std::string_view key, const ZVAny& value) {
    const float converted = ZVAny::convert<float>(value);
    if (!std::isfinite(converted)) [[unlikely]]
        return notFiniteFloat(key);
    return converted;
}

} // namespace zentrova
