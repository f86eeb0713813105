#pragma once

#include <zentrova/core/logging/Logger.h>

namespace zentrova::websocket {

// The logger every piece of WebSocket client and server code writes through. Constant-initialised,
// so it is usable from any static initialiser and survives until after static destruction begins.
// Nothing in the library installs a destination: a host that wants these lines sets one.
inline constinit logging::Logger logger;

// Whether a line of `level` would be written: a caller whose line costs something to make (the
// frames' trace lines, one per frame) asks first.
inline bool loggerAdmits(logging::LogLevel level) {
    return logger.getLogDestination() != nullptr && logger.getLogLevel() >= level;
}

} // namespace zentrova::websocket
