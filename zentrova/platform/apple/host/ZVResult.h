#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <memory>
#include <string>

namespace zentrova {

// The error domain and code of every failure the application-facing classes report; only the
// description (the core's message) tells failures apart.
inline constexpr const char* ZVErrorDomain = "Zentrova";
inline constexpr int64_t ZVErrorCode = 4242;

// The answer of every application-facing call: a success flag, a value (nil allowed) and, on
// failure, an error of the domain "Zentrova" with code 4242 whose user info holds exactly the
// localized description. Plain data, no behaviour; not synchronised.
class ZVResult : public sim::NSObject {
public:
    static std::shared_ptr<ZVResult> successWithValue(sim::id value);
    static std::shared_ptr<ZVResult> failureWithError(std::shared_ptr<sim::NSError> error);
    // A failure carrying the convention's error with the message as its description.
    static std::shared_ptr<ZVResult> failureWithMessage(const std::string& message);
    // The convention's error.
    static std::shared_ptr<sim::NSError> errorWithMessage(const std::string& message);

    bool success() const { return success_; }
    void setSuccess(bool success) { success_ = success; }
    const sim::id& value() const { return value_; }
    void setValue(sim::id value) { value_ = std::move(value); }
    const std::shared_ptr<sim::NSError>& error() const { return error_; }
    void setError(std::shared_ptr<sim::NSError> error) { error_ = std::move(error); }

    const char* className() const override { return "ZVResult"; }

private:
    bool success_ = false;
    sim::id value_;
    std::shared_ptr<sim::NSError> error_;
};

} // namespace zentrova
