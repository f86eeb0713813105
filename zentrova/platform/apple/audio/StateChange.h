#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zentrova {

// A field value of a session or engine snapshot.
using StateValue = std::variant<bool, int64_t, uint32_t, double, std::string>;

// One changed field between two snapshots: its name, the old value (none when there was no old
// snapshot) and the new value.
struct StateChange {
    std::string name;
    std::optional<StateValue> oldValue;
    StateValue newValue;

    // The value as change lists print it: numbers in decimal, doubles always with a fraction,
    // bools "true"/"false", texts as they are; an absent value "nil".
    static std::string text(const std::optional<StateValue>& value);
    // Same kind and value; a double that is not a number never equals anything.
    static bool same(const StateValue& a, const StateValue& b);
};

using StateChanges = std::vector<StateChange>;

} // namespace zentrova
