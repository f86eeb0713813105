#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>

#include <memory>
#include <optional>
#include <string>

namespace zentrova {

// The rooms client's own failure: serverError, carrying a message (the service's answer, or the
// client's reason for not asking). As an NSError: domain "ZentrovaAPIError", code 0, the message
// under "message", and as localized description the message's entry in the host's main string
// table, or the message itself when the table has none. No failure reason, recovery suggestion or
// help anchor.
class ZentrovaAPIError {
public:
    ZentrovaAPIError() = delete;

    static constexpr const char* kDomain = "ZentrovaAPIError";
    static constexpr const char* kMessageKey = "message";

    static std::shared_ptr<sim::NSError> serverError(const std::string& message);
    // The message of a serverError; nothing for any other error.
    static std::optional<std::string> serverErrorMessage(const sim::NSError& error);
};

} // namespace zentrova
