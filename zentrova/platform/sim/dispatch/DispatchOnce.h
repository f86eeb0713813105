#pragma once

#include <functional>
#include <mutex>

namespace zentrova::sim {

// dispatch_once: the block runs exactly once per token, however many threads race to be first;
// the others wait until it has returned. The token must have static storage (or live as long as
// everything that may call it).
using DispatchOnceToken = std::once_flag;

inline void dispatchOnce(DispatchOnceToken& token, const std::function<void()>& block) {
    std::call_once(token, block);
}

} // namespace zentrova::sim
