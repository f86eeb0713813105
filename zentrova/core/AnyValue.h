#pragma once

#include <zentrova/core/ZVAny.h>

#include <any>
#include <map>
#include <string>
#include <vector>

namespace zentrova {

// The lenient conversions behind ZVAny::convert, on a std::any so that callers holding one (action
// parameter mapping) can use them directly. They look at the exact held type; a held ZVAny
// converts like the value itself. Every failure is std::bad_any_cast, including text the number
// parse rejects and a float or double that is NaN or outside the target integer's range.
class AnyValue {
public:
    static bool toBool(const std::any& value);
    static int toInt(const std::any& value);
    static unsigned int toUInt(const std::any& value);
    static float toFloat(const std::any& value);
    static double toDouble(const std::any& value);
    static std::string toString(const std::any& value);

    // E is ZVAny, ZVAnyMap or std::map<std::string, std::any>. Accepts a held std::vector<E>, or a
    // std::vector<std::any> / std::vector<ZVAny> whose every element holds exactly an E.
    template <typename E>
    static std::vector<E> toVector(const std::any& value);

private:
    static const std::string* heldText(const std::any& value, std::string& scratch);
};

template <typename E>
std::vector<E> AnyValue::toVector(const std::any& value) {
    if (const auto* inner = std::any_cast<ZVAny>(&value))
        return toVector<E>(inner->toAny());
    if (const auto* same = std::any_cast<std::vector<E>>(&value))
        return *same;
    std::vector<E> out;
    if (const auto* anys = std::any_cast<std::vector<std::any>>(&value)) {
        out.reserve(anys->size());
        for (const auto& a : *anys)
            out.push_back(std::any_cast<E>(a));
        return out;
    }
    if (const auto* values = std::any_cast<std::vector<ZVAny>>(&value)) {
        out.reserve(values->size());
        for (const auto& v : *values)
            out.push_back(std::any_cast<E>(v.toAny()));
        return out;
    }
    throw std::bad_any_cast();
}

} // namespace zentrova
