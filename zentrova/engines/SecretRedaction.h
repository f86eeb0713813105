#pragma once

#include <zentrova/core/ZVAny.h>

namespace zentrova {

// Copies of values for logging, with the value of every "appSecret" key, at any depth, replaced by
// "[redacted]". Whoever logs a command or a result it did not build itself (start-up
// configurations, JSON-RPC requests and replies) logs the redacted copy. Any thread.
ZVAny redactSecrets(const ZVAny& value);
ZVAnyMap redactSecrets(const ZVAnyMap& map);

} // namespace zentrova
