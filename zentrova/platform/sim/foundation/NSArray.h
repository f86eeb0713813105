#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::sim {

// An ordered list of objects.
//
// Assumed platform behaviour: elements are never nil (NSNull stands in); reading past the end is
// a programming error (here std::out_of_range); equality compares elements in order.
class NSArray : public NSObject {
public:
    // Throws std::invalid_argument for a nil element.
    static std::shared_ptr<NSArray> make(std::vector<id> objects);
    static std::shared_ptr<NSArray> make(std::initializer_list<id> objects) { return make(std::vector<id>(objects)); }

    size_t count() const { return objects_.size(); }
    const id& objectAtIndex(size_t index) const { return objects_.at(index); }
    std::vector<id>::const_iterator begin() const { return objects_.begin(); }
    std::vector<id>::const_iterator end() const { return objects_.end(); }

    const char* className() const override { return "NSArray"; }
    // "(a, b)" with each element's description.
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;
    size_t hash() const override { return objects_.size(); }

    NSArray() = default;
    explicit NSArray(std::vector<id> objects);

protected:
    std::vector<id> objects_;
};

// An NSArray that grows.
class NSMutableArray : public NSArray {
public:
    static std::shared_ptr<NSMutableArray> make() { return std::make_shared<NSMutableArray>(); }

    // Throws std::invalid_argument for nil.
    void addObject(id object);
    void reserve(size_t capacity) { objects_.reserve(capacity); }

    const char* className() const override { return "NSMutableArray"; }
};

} // namespace zentrova::sim
