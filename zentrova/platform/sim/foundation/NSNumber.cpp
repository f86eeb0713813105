/*
 * Keeps a number in one of two fields, integer or real, chosen once from its storage type; the
 * unused field stays zero. The constructors fit the value to the storage, so later reads need no
 * further narrowing to it. Conversions, text, equality and hash branch on that choice. Booleans
 * are two shared objects told apart by identity, not by value.
 */
#include <zentrova/platform/sim/foundation/NSNumber.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

namespace zentrova::sim {

namespace {

bool isFloatingType(CFNumberType type) {
    switch (type) {
    case CFNumberType::Float32:
    case CFNumberType::Float64:
    case CFNumberType::Float:
    case CFNumberType::Double:
    case CFNumberType::CGFloat:
        return true;
    default:
        return false;
    }
}

bool isSinglePrecision(CFNumberType type) {
    return type == CFNumberType::Float32 || type == CFNumberType::Float;
}

// Keeps the low bits and reads them as signed: 200 stored as SInt8 becomes -56. The types in the
// default branch keep all 64 bits.
int64_t cutToWidth(CFNumberType type, int64_t value) {
    switch (type) {
    case CFNumberType::SInt8:
    case CFNumberType::Char:
        return static_cast<int8_t>(value);
    case CFNumberType::SInt16:
    case CFNumberType::Short:
        return static_cast<int16_t>(value);
    case CFNumberType::SInt32:
    case CFNumberType::Int:
        return static_cast<int32_t>(value);
    default:
        return value;
    }
}

// The stored value as a number of the given storage type.
double storedReal(CFNumberType type, double value) {
    // The round trip through float drops the extra precision, so 0.1 is held as the double nearest
    // to float 0.1, about 0.100000001.
    return isSinglePrecision(type) ? static_cast<double>(static_cast<float>(value)) : value;
}

// Casting a double outside the target's range is undefined in C++, so NaN and both ends are
// handled before the cast. The limits are 2^63 and -2^63; anything between is cut toward zero,
// -2.7 to -2.
int64_t saturatedInteger(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace

// The initializers depend on the member order in the class: floating_ must be set before integer_
// and real_ read it.
NSNumber::NSNumber(CFNumberType type, int64_t integer)
    : type_(type), floating_(isFloatingType(type)), integer_(floating_ ? 0 : cutToWidth(type, integer)),
      real_(floating_ ? storedReal(type, static_cast<double>(integer)) : 0.0) {}

// For integer storage the real is first cut and saturated to 64 bits, then to the width: 300.7 as
// SInt8 becomes 300, then 44.
NSNumber::NSNumber(CFNumberType type, double real)
    : type_(type), floating_(isFloatingType(type)), integer_(floating_ ? 0 : cutToWidth(type, saturatedInteger(real))),
      real_(floating_ ? storedReal(type, real) : 0.0) {}

std::shared_ptr<NSNumber> NSNumber::yes() {
    // The int64_t is needed: a plain int would convert equally well to either constructor, and the
    // call would be ambiguous.
    static const std::shared_ptr<NSNumber> instance = std::make_shared<NSNumber>(CFNumberType::Char, int64_t{1});
    return instance;
}

std::shared_ptr<NSNumber> NSNumber::no() {
    static const std::shared_ptr<NSNumber> instance = std::make_shared<NSNumber>(CFNumberType::Char, int64_t{0});
    return instance;
}

std::shared_ptr<NSNumber> NSNumber::make(CFNumberType type, int64_t value) {
    return std::make_shared<NSNumber>(type, value);
}

std::shared_ptr<NSNumber> NSNumber::make(CFNumberType type, double value) {
    return std::make_shared<NSNumber>(type, value);
}

std::shared_ptr<NSNumber> NSNumber::numberWithUnsignedLongLong(unsigned long long value) {
    // Values up to 2^63 - 1 stay exact. From 2^63 on, int64_t cannot hold them, and the double may
    // round.
    if (value <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
        return make(CFNumberType::SInt64, static_cast<int64_t>(value));
    return make(CFNumberType::Double, static_cast<double>(value));
}

bool NSNumber::isBoolean() const {
    // Compares addresses, so numberWithChar(1) equals yes() yet is not boolean. The JSON writer
    // relies on this to choose between true and 1.
    return this == yes().get() || this == no().get();
}

long long NSNumber::longLongValue() const {
    return floating_ ? saturatedInteger(real_) : integer_;
}

unsigned long long NSNumber::unsignedLongLongValue() const {
    if (!floating_)
        return static_cast<unsigned long long>(integer_);
    // Written as a negation so that NaN enters this branch too and gives 0. A negative value
    // wraps: -1.5 is cut to -1 and becomes the largest unsigned value.
    if (!(real_ > 0.0))
        return static_cast<unsigned long long>(saturatedInteger(real_));
    // The bound is 2^64, the first value too large for the cast. Reals between 2^63 and that bound
    // convert directly, since the signed path would saturate them.
    return real_ >= 1.8446744073709552e19 ? std::numeric_limits<unsigned long long>::max()
                                          : static_cast<unsigned long long>(real_);
}

std::string NSNumber::description() const {
    if (!floating_)
        return std::to_string(integer_);
    if (std::isnan(real_))
        return "nan";
    if (std::isinf(real_))
        return real_ > 0 ? "inf" : "-inf";
    char text[64];
    // Without a format argument to_chars writes the shortest text that reads back the same. A
    // single-precision value must be passed as float, or 0.1 would show the digits of its double
    // form.
    const auto result = isSinglePrecision(type_)
                            ? std::to_chars(text, text + sizeof text, static_cast<float>(real_))
                            : std::to_chars(text, text + sizeof text, real_);
    return std::string(text, result.ptr);
}

bool NSNumber::isEqual(const NSObject& other) const {
    const auto* number = dynamic_cast<const NSNumber*>(&other);
    if (number == nullptr)
        return false;
    // Two integers are compared as integers, because large neighbours such as 2^53 and 2^53 + 1
    // become the same double. With a real on either side both are compared as doubles, so 1 equals
    // 1.0 and NaN equals nothing, itself included.
    if (!floating_ && !number->floating_)
        return integer_ == number->integer_;
    return doubleValue() == number->doubleValue();
}

size_t NSNumber::hash() const {
    // Equal numbers hash alike across storages: integral values hash as integers.
    const double value = doubleValue();
    // The 9e18 bound stays below 2^63, so longLongValue does not saturate for the reals admitted
    // here. Real 1.0 thus hashes as integer 1, while 0.5 goes to the double hash below.
    if (!floating_ || (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e18))
        return std::hash<int64_t>()(longLongValue());
    return std::hash<double>()(value);
}

} // namespace zentrova::sim
