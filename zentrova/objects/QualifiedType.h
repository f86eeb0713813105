#pragma once

#include <string>

namespace zentrova {

// An object type as factories and type information name it: "Zentrova.Gain" is the type "Gain" of
// the factory (or node namespace) "Zentrova". Only the first dot separates; later ones belong to
// the type.
struct QualifiedType {
    std::string prefix; // empty when the text has no dot
    std::string type;

    // {"Zentrova", "Gain"} for "Zentrova.Gain"; {"", text} for a text without a dot.
    static QualifiedType split(const std::string& qualifiedType);
};

} // namespace zentrova
