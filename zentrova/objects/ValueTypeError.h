#pragma once

#include <any>
#include <string>
#include <utility>

namespace zentrova {

// A value that could not be converted to what a property or key takes, with the message that says
// so ("Value for 'gain' must be a number."). A std::bad_any_cast, as the conversion's own failure
// is, so callers that catch that still do; its text is what a person can act on instead of "bad
// any_cast".
class ValueTypeError : public std::bad_any_cast {
public:
    explicit ValueTypeError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace zentrova
