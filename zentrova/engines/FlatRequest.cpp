/*
 * Parses a request in one forward pass: read places the cursor, object loops over members, and
 * value handles each one, calling object again for a nested object. Values go into one flat array
 * in written order, and each object's member count lets lookups step over its contents. A refusal
 * at any point returns false through the whole chain and leaves a partly filled array, so the
 * values may be used only after read has returned true.
 */
#include <zentrova/engines/FlatRequest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace zentrova {

bool FlatRequest::read(std::string_view text) {
    at_ = text.data();
    end_ = text.data() + text.size();
    count_ = 0;
    depth_ = 0;
    skipSpace();
    if (!object(0, 1))
        return false;
    skipSpace();
    // Only white space may follow the closing brace, so `{} x` is refused.
    return at_ == end_;
}

const FlatRequest::Value* FlatRequest::member(std::string_view name) const {
    return memberAmong(0, count_, name);
}

const FlatRequest::Value* FlatRequest::member(const Value& object, std::string_view name) const {
    if (object.kind != Kind::Object)
        return nullptr;
    // The index comes from pointer arithmetic, so `object` must be an element of values_ itself
    // and not a copy. An object at index 2 with 3 members has them at indexes 3 to 5.
    const std::size_t first = static_cast<std::size_t>(&object - values_) + 1;
    return memberAmong(first, first + object.members, name);
}

const FlatRequest::Value* FlatRequest::memberAmong(std::size_t first, std::size_t end, std::string_view name) const {
    // The step jumps over a nested object's members. With a, b holding c and d, and then e, a
    // top-level search visits indexes 0, 1 and 4, so a nested name is never taken for a top-level
    // one.
    for (std::size_t i = first; i < end; i += 1 + values_[i].members)
        if (values_[i].name == name)
            return &values_[i];
    return nullptr;
}

std::optional<std::string> FlatRequest::idText() const {
    const Value* id = member("id");
    if (id == nullptr)
        return std::nullopt;
    // The stored view leaves out the quotes, so they are put back; nothing needs escaping, because
    // text refuses quotes, backslashes and control characters inside.
    if (id->kind == Kind::Text)
        return "\"" + std::string(id->text) + "\"";
    return std::string(id->text);
}

void FlatRequest::skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r'))
        ++at_;
}

bool FlatRequest::take(char c) {
    skipSpace();
    if (at_ == end_ || *at_ != c)
        return false;
    ++at_;
    return true;
}

// A text the general parser takes as it stands, and which the id's text writes back unchanged.
bool FlatRequest::text(std::string_view& value) {
    if (!take('"'))
        return false;
    const char* const start = at_;
    while (at_ != end_ && *at_ != '"') {
        // Where char is signed, bytes from 0x80 up would be negative; the cast makes both range
        // checks hold on every platform.
        const auto c = static_cast<unsigned char>(*at_);
        if (c < 0x20 || c >= 0x80 || c == '\\')
            return false;
        ++at_;
    }
    if (at_ == end_)
        return false;
    value = std::string_view(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    return true;
}

bool FlatRequest::literal(std::string_view word) {
    // The length is checked first so that the view cannot reach past end_. What follows the word
    // is not looked at here: `nullx` passes, and object then refuses it for lack of a comma or
    // brace.
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
        return false;
    at_ += word.size();
    return true;
}

// "-0", leading zeros, more digits than any 64-bit integer is sure to hold, and a double out of
// range are left to the general parser.
bool FlatRequest::number(Value& value) {
    // The caller must have checked that a character is left, since the first one is read without a
    // test.
    const char* const start = at_;
    const bool negative = *at_ == '-';
    if (negative)
        ++at_;
    const char* const digits = at_;
    uint64_t magnitude = 0;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
        // A very long run of digits may wrap around, which is well defined for unsigned values,
        // and the count check below then refuses the number. Up to 18 digits fit both uint64_t and
        // int64_t, so the later negation cannot overflow.
        magnitude = magnitude * 10 + static_cast<uint64_t>(*at_ - '0');
        ++at_;
    }
    const std::size_t count = static_cast<std::size_t>(at_ - digits);
    if (count == 0 || count > 18 || (*digits == '0' && count > 1))
        return false;
    const auto someDigits = [&] {
        const char* const first = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
            ++at_;
        return at_ != first;
    };
    bool fraction = false;
    if (at_ != end_ && *at_ == '.') {
        ++at_;
        if (!someDigits())
            return false;
        fraction = true;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
        ++at_;
        if (at_ != end_ && (*at_ == '+' || *at_ == '-'))
            ++at_;
        if (!someDigits())
            return false;
        fraction = true;
    }
    // The way a number is written decides its kind, not its value: `100` is Unsigned, while `1e2`
    // and `100.0` are Double.
    if (fraction) {
        double read = 0;
        const auto [end, error] = std::from_chars(start, at_, read);
        if (error != std::errc() || end != at_ || !std::isfinite(read))
            return false;
        value.kind = Kind::Double;
        value.doubleNumber = read;
    } else if (negative) {
        if (magnitude == 0)
            return false;
        value.kind = Kind::Integer;
        value.integerNumber = -static_cast<int64_t>(magnitude);
    } else {
        value.kind = Kind::Unsigned;
        value.unsignedNumber = magnitude;
    }
    value.text = std::string_view(start, static_cast<std::size_t>(at_ - start));
    return true;
}

bool FlatRequest::value(Value& value, int depth) {
    skipSpace();
    if (at_ == end_)
        return false;
    switch (*at_) {
    case '{': {
        // Objects one level down only, and never as the id, whose text would be written anew.
        if (depth != 1 || value.name == "id")
            return false;
        value.kind = Kind::Object;
        // The object's own slot is already counted, so its members start at count_. If it sits at
        // index 2, first is 3; two members bring count_ to 5, and members becomes 2.
        const std::size_t first = count_;
        if (!object(first, 2))
            return false;
        // `value` is still in place: members are added behind it, never before.
        value.members = count_ - first;
        return true;
    }
    case '"':
        value.kind = Kind::Text;
        return text(value.text);
    case 't':
    case 'f':
    case 'n': {
        const std::string_view word = *at_ == 't' ? "true" : *at_ == 'f' ? "false" : "null";
        if (!literal(word))
            return false;
        value.kind = word[0] == 'n' ? Kind::Null : Kind::Boolean;
        value.boolean = word[0] == 't';
        value.text = word;
        return true;
    }
    default:
        return (*at_ == '-' || (*at_ >= '0' && *at_ <= '9')) && number(value);
    }
}

// The members of one object, stored from `first` on.
bool FlatRequest::object(std::size_t first, int depth) {
    if (!take('{'))
        return false;
    depth_ = std::max(depth_, static_cast<std::size_t>(depth));
    if (take('}'))
        return true;
    do {
        std::string_view name;
        if (!text(name) || !take(':'))
            return false;
        // The search starts at this object's first member, so `{"a":1,"b":{"a":2}}` is accepted
        // although "a" occurs at both levels.
        if (memberAmong(first, count_, name) != nullptr)
            return false; // named twice: the general parser decides which counts
        if (count_ == kMaxValues)
            return false;
        Value& added = values_[count_++];
        // Slots are reused from one read to the next. A member count left from an earlier request
        // would make memberAmong skip values.
        added = Value{};
        added.name = name;
        if (!value(added, depth))
            return false;
    } while (take(','));
    return take('}');
}

} // namespace zentrova
