#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::sim {

// The storage types a number object reports (CFNumberGetType), numbered as the platform numbers them.
enum class CFNumberType : int {
    SInt8 = 1,
    SInt16 = 2,
    SInt32 = 3,
    SInt64 = 4,
    Float32 = 5,
    Float64 = 6,
    Char = 7,
    Short = 8,
    Int = 9,
    Long = 10,
    LongLong = 11,
    Float = 12,
    Double = 13,
    CFIndex = 14,
    NSInteger = 15,
    CGFloat = 16,
};

// A number object: a value with an explicit storage type, so that code bridging numbers by their
// storage (and its tests) can name every type the platform reports.
//
// Assumed platform behaviour: the two boolean objects are singletons stored as char (YES is 1, NO
// is 0); equality compares values whatever the storage (YES equals a char or int 1); an integer
// storage keeps the value cut to its width, a 32-bit float storage rounds to float.
//
// The convenience constructors pick the storage named like their C type (numberWithInt: int,
// numberWithLongLong: 64-bit, numberWithDouble: double...); make() takes any storage. Unsigned
// values get 64-bit integer storage, or double above its range.
class NSNumber : public NSObject {
public:
    static std::shared_ptr<NSNumber> yes();
    static std::shared_ptr<NSNumber> no();

    static std::shared_ptr<NSNumber> make(CFNumberType type, int64_t value);
    static std::shared_ptr<NSNumber> make(CFNumberType type, double value);

    static std::shared_ptr<NSNumber> numberWithBool(bool value) { return value ? yes() : no(); }
    static std::shared_ptr<NSNumber> numberWithChar(signed char value) { return make(CFNumberType::Char, int64_t{value}); }
    static std::shared_ptr<NSNumber> numberWithShort(short value) { return make(CFNumberType::Short, int64_t{value}); }
    static std::shared_ptr<NSNumber> numberWithInt(int value) { return make(CFNumberType::Int, int64_t{value}); }
    static std::shared_ptr<NSNumber> numberWithInteger(int64_t value) { return make(CFNumberType::NSInteger, value); }
    static std::shared_ptr<NSNumber> numberWithLongLong(long long value) {
        return make(CFNumberType::SInt64, static_cast<int64_t>(value));
    }
    static std::shared_ptr<NSNumber> numberWithUnsignedInt(unsigned int value) {
        return make(CFNumberType::SInt64, int64_t{value});
    }
    static std::shared_ptr<NSNumber> numberWithUnsignedLongLong(unsigned long long value);
    static std::shared_ptr<NSNumber> numberWithFloat(float value) { return make(CFNumberType::Float, double{value}); }
    static std::shared_ptr<NSNumber> numberWithDouble(double value) { return make(CFNumberType::Double, value); }

    // CFNumberGetType.
    CFNumberType numberType() const { return type_; }
    bool isFloatingPoint() const { return floating_; }
    // True only for the two boolean singletons.
    bool isBoolean() const;

    // Conversions as C casts of the stored value (floating values toward zero, saturated).
    signed char charValue() const { return static_cast<signed char>(longLongValue()); }
    int intValue() const { return static_cast<int>(longLongValue()); }
    unsigned int unsignedIntValue() const { return static_cast<unsigned int>(longLongValue()); }
    long long longLongValue() const;
    unsigned long long unsignedLongLongValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    double doubleValue() const { return floating_ ? real_ : static_cast<double>(integer_); }
    bool boolValue() const { return floating_ ? real_ != 0.0 : integer_ != 0; }

    const char* className() const override { return "NSNumber"; }
    // Integers in decimal; floating values with up to 17 (double) or 9 (float) significant digits,
    // integral ones without a fraction ("1", "0.5", "nan", "inf").
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;

    NSNumber(CFNumberType type, int64_t integer);
    NSNumber(CFNumberType type, double real);

private:
    const CFNumberType type_;
    const bool floating_;
    const int64_t integer_ = 0;
    const double real_ = 0.0;
};

} // namespace zentrova::sim
