/*
 * Gives platform objects identity by address, used for the hash and the default description;
 * objectsEqual settles the nil cases before it asks the left object's isEqual.
 */
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdio>

namespace zentrova::sim {

std::string NSObject::description() const {
    char text[64];
    std::snprintf(text, sizeof text, ": %p>", static_cast<const void*>(this));
    return std::string("<") + className() + text;
}

size_t NSObject::hash() const {
    return reinterpret_cast<size_t>(this);
}

bool objectsEqual(const id& a, const id& b) {
    if (!a || !b)
        return !a && !b;
    return a == b || a->isEqual(*b);
}

} // namespace zentrova::sim
