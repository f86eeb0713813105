/*
 * Builds results through factories that set the flag together with its value or error; message
 * failures go through the shared error convention.
 */
#include <zentrova/platform/apple/host/ZVResult.h>

namespace zentrova {

std::shared_ptr<ZVResult> ZVResult::successWithValue(sim::id value) {
    auto result = std::make_shared<ZVResult>();
    result->success_ = true;
    result->value_ = std::move(value);
    return result;
}

std::shared_ptr<ZVResult> ZVResult::failureWithError(std::shared_ptr<sim::NSError> error) {
    auto result = std::make_shared<ZVResult>();
    // The flag alone marks the failure, so a null error still yields a failed result.
    result->success_ = false;
    result->error_ = std::move(error);
    return result;
}

std::shared_ptr<ZVResult> ZVResult::failureWithMessage(const std::string& message) {
    return failureWithError(errorWithMessage(message));
}

std::shared_ptr<sim::NSError> ZVResult::errorWithMessage(const std::string& message) {
    return sim::NSError::withDescription(ZVErrorDomain, ZVErrorCode, message);
}

} // namespace zentrova
