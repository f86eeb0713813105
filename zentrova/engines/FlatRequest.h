#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova {

// A request of the usual form, read as views of its own text without building anything: a
// top-level object whose members are texts without escapes, control characters or bytes beyond
// ASCII, numbers (up to 18 digits before any fraction), true, false, null, or objects of such
// members one level down. Such requests are nearly all a control session sends, and building a
// document for one costs about as much as answering it.
// Anything else (escapes, longer numbers, arrays, deeper nesting, an object as "id", a member
// named twice, any syntax error, more than kMaxValues values) is not read: the general JSON parser
// decides what such a text is, and how it fails.
class FlatRequest {
public:
    // Numbers are typed as the general parser types them: an integer Unsigned when not negative,
    // one with a fraction or exponent Double (correctly rounded, as the parser's own reading is).
    enum class Kind : uint8_t { Text, Unsigned, Integer, Double, Boolean, Null, Object };

    struct Value {
        std::string_view name; // the member's name
        std::string_view text; // a Text's content; a number or a literal as the request wrote it
        Kind kind = Kind::Null;
        bool boolean = false;
        uint64_t unsignedNumber = 0;
        int64_t integerNumber = 0;
        double doubleNumber = 0;
        std::size_t members = 0; // an Object's: how many of the values right after it are its own
    };

    static constexpr std::size_t kMaxValues = 64;

    // Whether `text` is a request of the usual form; its values are then this request's, and stay
    // views of `text`.
    bool read(std::string_view text);

    // Every value in the order written, each object's members right after it.
    std::size_t size() const { return count_; }
    const Value& operator[](std::size_t index) const { return values_[index]; }

    // The top-level member `name`, or null.
    const Value* member(std::string_view name) const;
    // The member `name` of `object` (one of this request's objects), or null.
    const Value* member(const Value& object, std::string_view name) const;

    // The text of the top-level "id" as the request wrote it (a text with its quotes), or nothing
    // without one.
    std::optional<std::string> idText() const;

    // How deep the objects nest: 1 for a top-level object of scalars, 2 with an object inside.
    std::size_t depth() const { return depth_; }

private:
    void skipSpace();
    bool take(char c);
    bool text(std::string_view& value);
    bool literal(std::string_view word);
    bool number(Value& value);
    bool value(Value& value, int depth);
    bool object(std::size_t first, int depth);
    const Value* memberAmong(std::size_t first, std::size_t end, std::string_view name) const;

    const char* at_ = nullptr;
    const char* end_ = nullptr;
    Value values_[kMaxValues];
    std::size_t count_ = 0;
    std::size_t depth_ = 0;
};

} // namespace zentrova
