#include <zentrova/network/websocket/ReceiveBudget.h>

namespace zentrova::websocket {

ReceiveBudget::ReceiveBudget(const std::string& logPrefix)
    : what_(logPrefix + " A WebSocket connection's received message") {}

bool ReceiveBudget::take(uint64_t bytes) {
    if (bytes == 0)
        return true;
    // A refusal goes where the budget's other refusals go, to the process's log.
    return held_.resize(held_.bytes() + bytes, what_);
}

} // namespace zentrova::websocket
