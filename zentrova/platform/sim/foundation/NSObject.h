#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zentrova::sim {

// The root class of the platform objects: values, errors, the application, later the audio session
// and engine. Platform objects live in shared pointers; a null pointer is nil.
//
// Assumed platform behaviour: identity equality and an address description unless a class says
// otherwise; a class check is a dynamic cast (isKindOfClass:).
class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject() = default;
    virtual ~NSObject() = default;

    virtual const char* className() const { return "NSObject"; }
    // "<ClassName: 0x...>" unless the class gives its own text.
    virtual std::string description() const;
    virtual bool isEqual(const NSObject& other) const { return this == &other; }
    virtual size_t hash() const;

protected:
    NSObject(const NSObject&) = default;
    NSObject& operator=(const NSObject&) = default;
};

using id = std::shared_ptr<NSObject>;

// The object as T when it is one (isKindOfClass:), else null.
template <typename T>
std::shared_ptr<T> objectAs(const std::shared_ptr<NSObject>& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// Nil-safe equality: two nils are equal, nil and an object are not.
bool objectsEqual(const id& a, const id& b);

} // namespace zentrova::sim
