/*
 * Wraps a heap-allocated std::vector that each constructor creates, so the methods forward to it
 * without a null check. Element access, iteration and growth therefore follow std::vector's own
 * rules. Unlike the map, nothing here is reported to KeyReadLog.
 */
#include <zentrova/core/ZVAnyVector.h>

namespace zentrova {

ZVAnyVector::ZVAnyVector() : values_(std::make_unique<Storage>()) {}
ZVAnyVector::ZVAnyVector(const ZVAnyVector& other) : values_(std::make_unique<Storage>(*other.values_)) {}

ZVAnyVector& ZVAnyVector::operator=(const ZVAnyVector& other) {
    // The copy is complete before the old storage is freed, so `other` may be a vector nested in
    // one of this vector's own elements.
    if (this != &other)
        values_ = std::make_unique<Storage>(*other.values_);
    return *this;
}

// As for maps: the source keeps storage of its own, emptied before this vector's old values go.
ZVAnyVector::ZVAnyVector(ZVAnyVector&& other) : values_(std::make_unique<Storage>()) {
    values_.swap(other.values_);
}

ZVAnyVector& ZVAnyVector::operator=(ZVAnyVector&& other) {
    if (this != &other) {
        // With this vector [[1, 2]] and `other` its inner vector, `taken` first receives [1, 2],
        // then trades it for the outer storage, which is freed last.
        std::unique_ptr<Storage> taken = std::make_unique<Storage>();
        taken.swap(other.values_);
        values_.swap(taken);
    }
    return *this;
}

ZVAnyVector::~ZVAnyVector() = default;

ZVAnyVector::ZVAnyVector(std::initializer_list<ZVAny> list) : values_(std::make_unique<Storage>(list)) {}
ZVAnyVector::ZVAnyVector(const_iterator first, const_iterator last)
    : values_(std::make_unique<Storage>(first, last)) {}
ZVAnyVector::ZVAnyVector(iterator first, iterator last) : values_(std::make_unique<Storage>(first, last)) {}
ZVAnyVector::ZVAnyVector(const std::vector<ZVAny>& values) : values_(std::make_unique<Storage>(values)) {}

ZVAnyVector::ZVAnyVector(const std::vector<std::string>& values) : ZVAnyVector() {
    // One allocation covers the whole list, so no value is moved by regrowth while the loop runs.
    values_->reserve(values.size());
    for (const auto& text : values)
        values_->emplace_back(text);
}

ZVAnyVector::ZVAnyVector(std::vector<std::string>&& values) : ZVAnyVector() {
    values_->reserve(values.size());
    // The caller's vector keeps its length, but its texts may have been moved from and should not
    // be read afterwards.
    for (auto& text : values)
        values_->emplace_back(std::move(text));
}

void ZVAnyVector::reserve(size_t count) { values_->reserve(count); }
size_t ZVAnyVector::size() const { return values_->size(); }
// Growth past the capacity moves the elements and invalidates earlier references and iterators.
void ZVAnyVector::push_back(const ZVAny& value) { values_->push_back(value); }
void ZVAnyVector::emplace_back(const ZVAny& value) { values_->push_back(value); }

ZVAny& ZVAnyVector::operator[](size_t index) { return (*values_)[index]; }
const ZVAny& ZVAnyVector::operator[](size_t index) const { return (*values_)[index]; }

ZVAnyVector::iterator ZVAnyVector::begin() { return values_->begin(); }
ZVAnyVector::iterator ZVAnyVector::end() { return values_->end(); }
ZVAnyVector::const_iterator ZVAnyVector::begin() const { return values_->begin(); }
ZVAnyVector::const_iterator ZVAnyVector::end() const { return values_->end(); }

} // namespace zentrova
