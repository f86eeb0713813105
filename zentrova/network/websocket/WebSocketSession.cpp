#include <zentrova/network/websocket/WebSocketSession.h>

#include <zentrova/core/logging/WebSocketLogger.h>

namespace zentrova::websocket {

void WebSocketSession::reportHandlerFailure(const char* name, const char* what) noexcept {
    try {
        logger.error(std::string("[WebSocketSession] ") + name + " threw: " + what);
    } catch (...) {
        // Nothing left to tell: building the line failed for want of memory.
    }
}

} // namespace zentrova::websocket
