#pragma once

#include <zentrova/core/ZVAny.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// A sequence of values in insertion order. Copies are deep; moving takes the values and leaves
// the source empty. There is no removal. operator[] does not check its index: it must be below size().
class ZVAnyVector {
public:
    using Storage = std::vector<ZVAny>;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;

    ZVAnyVector();
    ZVAnyVector(const ZVAnyVector& other);
    ZVAnyVector& operator=(const ZVAnyVector& other);
    ZVAnyVector(ZVAnyVector&& other);
    ZVAnyVector& operator=(ZVAnyVector&& other);
    ~ZVAnyVector();

    ZVAnyVector(std::initializer_list<ZVAny> list);
    ZVAnyVector(const_iterator first, const_iterator last);
    ZVAnyVector(iterator first, iterator last);
    ZVAnyVector(const std::vector<ZVAny>& values);
    // One String value per text, in order.
    ZVAnyVector(const std::vector<std::string>& values);
    // The same, taking the texts: a list of long ids is not copied twice.
    ZVAnyVector(std::vector<std::string>&& values);

    void reserve(size_t count);
    size_t size() const;
    void push_back(const ZVAny& value);
    void emplace_back(const ZVAny& value);

    ZVAny& operator[](size_t index);
    const ZVAny& operator[](size_t index) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

private:
    std::unique_ptr<Storage> values_;
};

} // namespace zentrova
