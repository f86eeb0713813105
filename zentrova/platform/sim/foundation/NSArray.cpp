/*
 * Holds objects in order and keeps nil out at both entrances, the constructor and addObject.
 * Because of that, description can dereference each element without a test. Mutable and plain
 * arrays share the storage and the comparison, so the two kinds can be equal.
 */
#include <zentrova/platform/sim/foundation/NSArray.h>

#include <stdexcept>

namespace zentrova::sim {

namespace {
void refuseNil(const id& object) {
    if (!object)
        throw std::invalid_argument("NSArray: attempt to insert nil object");
}
} // namespace

NSArray::NSArray(std::vector<id> objects) : objects_(std::move(objects)) {
    // Checked after the move into the member; a throw here abandons the construction, so no array
    // with a nil element comes into being.
    for (const id& object : objects_)
        refuseNil(object);
}

std::shared_ptr<NSArray> NSArray::make(std::vector<id> objects) {
    return std::make_shared<NSArray>(std::move(objects));
}

// Calls each element's own description, so nested arrays nest their parentheses; an empty array
// gives "()".
std::string NSArray::description() const {
    std::string text = "(";
    for (size_t i = 0; i < objects_.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += objects_[i]->description();
    }
    return text + ")";
}

bool NSArray::isEqual(const NSObject& other) const {
    // The cast accepts subclasses too. The size test must precede the loop, which indexes both
    // vectors with one counter.
    const auto* array = dynamic_cast<const NSArray*>(&other);
    if (array == nullptr || array->objects_.size() != objects_.size())
        return false;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (!objectsEqual(objects_[i], array->objects_[i]))
            return false;
    return true;
}

void NSMutableArray::addObject(id object) {
    refuseNil(object);
    objects_.push_back(std::move(object));
}

} // namespace zentrova::sim
