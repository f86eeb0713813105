#include <zentrova/core/AnyValue.h>
#include <zentrova/core/ZVAny.h>

namespace zentrova {

ZVAny::ZVAny(std::any value, ZVAnyType kind)
    : record_(std::make_unique<Record>(Record{std::move(value), nullptr, kind})) {}

ZVAny::ZVAny() : ZVAny(std::any(std::monostate{}), ZVAnyType::Empty) {}
ZVAny::ZVAny(std::monostate) : ZVAny() {}
ZVAny::ZVAny(bool v) : ZVAny(std::any(v), ZVAnyType::Bool) {}
ZVAny::ZVAny(int v) : ZVAny(std::any(v), ZVAnyType::Integer) {}
ZVAny::ZVAny(unsigned int v) : ZVAny(std::any(v), ZVAnyType::Integer) {}
ZVAny::ZVAny(long long v) : ZVAny(std::any(v), ZVAnyType::Integer) {}
ZVAny::ZVAny(unsigned long long v) : ZVAny(std::any(v), ZVAnyType::Integer) {}
ZVAny::ZVAny(float v) : ZVAny(std::any(v), ZVAnyType::Float) {}
ZVAny::ZVAny(double v) : ZVAny(std::any(v), ZVAnyType::Double) {}
ZVAny::ZVAny(const char* v) : ZVAny(std::any(std::string(v != nullptr ? v : "")), ZVAnyType::String) {}
ZVAny::ZVAny(const std::string& v) : ZVAny(std::any(v), ZVAnyType::String) {}
ZVAny::ZVAny(const ZVAnyVector& v) : ZVAny(std::any(v), ZVAnyType::Vector) {}
ZVAny::ZVAny(const ZVAnyMap& v) : ZVAny(std::any(v), ZVAnyType::Map) {}

ZVAny::ZVAny(std::initializer_list<ListElement> list) : ZVAny() {
    ZVAnyVector values;
    values.reserve(list.size());
    for (const auto& element : list)
        values.push_back(element.value);
    record_->value = values;
    record_->kind = ZVAnyType::Vector;
}

ZVAny::ZVAny(std::initializer_list<std::pair<const std::string, ZVAny>> list)
    : ZVAny(std::any(ZVAnyMap(list)), ZVAnyType::Map) {}

ZVAny::ZVAny(float* pointer) : ZVAny() {
    record_->pointer = pointer;
    record_->kind = ZVAnyType::Pointer;
}

ZVAny::ZVAny(const ZVAny& other) : record_(std::make_unique<Record>(*other.record_)) {}

// Copy before releasing: the source may live inside this value (an element of its own map).
ZVAny& ZVAny::operator=(const ZVAny& other) {
    if (this != &other)
        record_ = std::make_unique<Record>(*other.record_);
    return *this;
}

ZVAny::~ZVAny() = default;

ZVAnyType ZVAny::type() const { return record_->kind; }

std::any ZVAny::toAny() const { return record_->value; }

float* ZVAny::toPtr() const { return record_->pointer; }

template <>
bool ZVAny::convert<bool>(const ZVAny& value) {
    return AnyValue::toBool(value.record_->value);
}

template <>
int ZVAny::convert<int>(const ZVAny& value) {
    return AnyValue::toInt(value.record_->value);
}

template <>
unsigned int ZVAny::convert<unsigned int>(const ZVAny& value) {
    return AnyValue::toUInt(value.record_->value);
}

template <>
float ZVAny::convert<float>(const ZVAny& value) {
    return AnyValue::toFloat(value.record_->value);
}

template <>
double ZVAny::convert<double>(const ZVAny& value) {
    return AnyValue::toDouble(value.record_->value);
}

template <>
std::string ZVAny::convert<std::string>(const ZVAny& value) {
    return AnyValue::toString(value.record_->value);
}

} // namespace zentrova
