/*
 * Turns a std::any into a bool, number or string by testing for one exact held type after another,
 * using the pointer form of std::any_cast, which yields null on a mismatch instead of throwing.
 * Each conversion here first unwraps a held ZVAny by calling itself on the inner value, then tries
 * its direct types; the numeric ones fall back to parsing held text. toBool is built on toInt and
 * relies on its failure being std::bad_any_cast. No state is kept between calls.
 */
#include <zentrova/core/AnyValue.h>

#include <limits>
#include <stdexcept>

namespace zentrova {

namespace {

// Truncation toward zero is only defined when the result fits: the open interval (low - 1,
// high + 1) is exactly the set of values that truncate into [low, high]. NaN fails every compare.
template <typename Int>
Int truncateChecked(double v) {
    // The bounds are computed in double because min - 1 and max + 1 do not fit in Int itself. For
    // a 32-bit int they are -2147483649.0 and 2147483648.0, so 2147483647.9 passes and becomes
    // 2147483647. For unsigned int the lower bound is -1.0, so -0.5 passes and becomes 0.
    constexpr double below = static_cast<double>(std::numeric_limits<Int>::min()) - 1.0;
    constexpr double above = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
    // The test is negated as a whole so that NaN throws; split into v <= below || v >= above, it
    // would let NaN reach the cast.
    if (!(v > below && v < above))
        throw std::bad_any_cast();
    return static_cast<Int>(v);
}

// The standard number parses report rejected text with their own exceptions; callers only ever
// see bad_any_cast.
template <typename F>
auto parseOrFail(F&& parse) {
    // The translation matters inside this file too: toBool catches only bad_any_cast, so an
    // untranslated std::invalid_argument would escape before it could compare the text with "true"
    // and "false".
    try {
        return parse();
    } catch (const std::invalid_argument&) {
        throw std::bad_any_cast();
    } catch (const std::out_of_range&) {
        throw std::bad_any_cast();
    }
}

} // namespace

// Returns the held text without copying a std::string: the result points into value, or at scratch
// when a C string had to be copied. Both must therefore outlive the returned pointer. A null const
// char* counts as no text, and a held non-const char* is not matched because the type test is
// exact.
const std::string* AnyValue::heldText(const std::any& value, std::string& scratch) {
    if (const auto* s = std::any_cast<std::string>(&value))
        return s;
    if (const auto* c = std::any_cast<const char*>(&value); c != nullptr && *c != nullptr) {
        scratch = *c;
        return &scratch;
    }
    return nullptr;
}

// Numbers come first and words second. Text "2" parses to 2 and gives true, "0" gives false, and
// "true" fails in toInt and is settled in the handler. A held 0.5 truncates to 0 and so gives
// false. The words must match exactly, so "True" is rejected.
bool AnyValue::toBool(const std::any& value) {
    if (const auto* inner = std::any_cast<ZVAny>(&value))
        return toBool(inner->toAny());
    if (const auto* b = std::any_cast<bool>(&value))
        return *b;
    try {
        return toInt(value) != 0;
    } catch (const std::bad_any_cast&) {
        std::string scratch;
        const std::string* text = heldText(value, scratch);
        if (text != nullptr && *text == "true")
            return true;
        if (text != nullptr && *text == "false")
            return false;
        // Rethrows the exception from toInt, so a value that is neither a number nor one of the
        // two words fails as it would there.
        throw;
    }
}

// A held bool matches none of these tests and ends in bad_any_cast; only toBool and toString
// accept one.
int AnyValue::toInt(const std::any& value) {
    if (const auto* inner = std::any_cast<ZVAny>(&value))
        return toInt(inner->toAny());
    if (const auto* i = std::any_cast<int>(&value))
        return *i;
    if (const auto* u = std::any_cast<unsigned int>(&value))
        return static_cast<int>(*u);
    if (const auto* f = std::any_cast<float>(&value))
        return truncateChecked<int>(*f);
    if (const auto* d = std::any_cast<double>(&value))
        return truncateChecked<int>(*d);
    std::string scratch;
    // std::stoi stops at the first character that does not belong to the number, so "3.7" gives 3
    // and "12px" gives 12; text without a leading number throws.
    if (const std::string* text = heldText(value, scratch))
        return parseOrFail([&] { return std::stoi(*text); });
    throw std::bad_any_cast();
}

unsigned int AnyValue::toUInt(const std::any& value) {
    if (const auto* inner = std::any_cast<ZVAny>(&value))
        return toUInt(inner->toAny());
    if (const auto* u = std::any_cast<unsigned int>(&value))
        return *u;
    // Unlike the floating-point cases this is not range-checked: a negative int wraps modulo 2^N,
    // so -1 becomes the largest unsigned int.
    if (const auto* i = std::any_cast<int>(&value))
        return static_cast<unsigned int>(*i);
    if (const auto* f = std::any_cast<float>(&value))
        return truncateChecked<unsigned int>(*f);
    if (const auto* d = std::any_cast<double>(&value))
        return truncateChecked<unsigned int>(*d);
    std::string scratch;
    if (const std::string* text = heldText(value, scratch))
        return static_cast<unsigned int>(parseOrFail([&] { return std::stoul(*text); }));
    throw std::bad_any_cast();
}

float AnyValue::toFloat(const std::any& value) {
    if (const auto* inner = std::any_cast<ZVAny>(&value))
        return toFloat(inner->toAny());
    if (const auto* f = std::any_cast<float>(&value))
        return *f;
    if (const auto* d = std::any_cast<double>(&value))
        return static_cast<float>(*d);
    // A float holds 24 significant bits, so larger integers may be rounded: 16777217 becomes
    // 16777216.
    if (const auto* i = std::any_cast<int>(&value))
        return static_cast<float>(*i);
    if (const auto* u = std::any_cast<unsigned int>(&value))
        return static_cast<float>(*u);
    std::string scratch;
    if (const std::string* text = heldText(value, scratch))
        return parseOrFail([&] { return std::stof(*text); });
    throw std::bad_any_cast();
}

double AnyValue::toDouble(const std::any& value) {
    if (const auto* inner = std::any_cast<ZVAny>(&value))
        return toDouble(inner->toAny());
    if (const auto* d = std::any_cast<double>(&value))
        return *d;
    if (const auto* f = std::any_cast<float>(&value))
        return *f;
    if (const auto* i = std::any_cast<int>(&value))
        return *i;
    if (const auto* u = std::any_cast<unsigned int>(&value))
        return *u;
    std::string scratch;
    if (const std::string* text = heldText(value, scratch))
        return parseOrFail([&] { return std::stod(*text); });
    throw std::bad_any_cast();
}

std::string AnyValue::toString(const std::any& value) {
    if (const auto* inner = std::any_cast<ZVAny>(&value))
        return toString(inner->toAny());
    std::string scratch;
    if (const std::string* text = heldText(value, scratch))
        return *text;
    // The words are the ones toBool accepts, so a bool survives the trip through text.
    if (const auto* b = std::any_cast<bool>(&value))
        return *b ? "true" : "false";
    if (const auto* i = std::any_cast<int>(&value))
        return std::to_string(*i);
    if (const auto* u = std::any_cast<unsigned int>(&value))
        return std::to_string(*u);
    if (const auto* f = std::any_cast<float>(&value))
        return std::to_string(*f);
    if (const auto* d = std::any_cast<double>(&value))
        return std::to_string(*d);
    throw std::bad_any_cast();
}

} // namespace zentrova
