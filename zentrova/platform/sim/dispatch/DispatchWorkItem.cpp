/*
 * Runs the wrapped block unless it was cancelled or is empty.
 */
#include <zentrova/platform/sim/dispatch/DispatchWorkItem.h>

namespace zentrova::sim {

void DispatchWorkItem::perform() {
    if (!isCancelled() && block_)
        block_();
}

} // namespace zentrova::sim
