#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <memory>
#include <string>
#include <string_view>

namespace zentrova::sim {

// An immutable text, held as UTF-8.
//
// Assumed platform behaviour: a text made from bytes that are not valid UTF-8 is nil
// (stringWithUTF8String:); equality and hash go by the characters; the description is the text.
class NSString : public NSObject {
public:
    // Nil for a null pointer or bytes that are not valid UTF-8.
    static std::shared_ptr<NSString> stringWithUTF8String(const char* text);
    static std::shared_ptr<NSString> make(std::string_view text);

    // Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
    static bool isValidUTF8(std::string_view bytes);

    const char* UTF8String() const { return text_.c_str(); }
    const std::string& string() const { return text_; }

    const char* className() const override { return "NSString"; }
    std::string description() const override { return text_; }
    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;

    explicit NSString(std::string validText) : text_(std::move(validText)) {}

private:
    const std::string text_;
};

} // namespace zentrova::sim
