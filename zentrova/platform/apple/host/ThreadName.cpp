/*
 * Picks a log name for the calling thread by trying sources from the most specific to the most
 * general, returning at the first that fits.
 */
#include <zentrova/platform/apple/host/ThreadName.h>

#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/NSString.h>
#include <zentrova/platform/sim/foundation/OperationQueue.h>
#include <zentrova/platform/sim/foundation/Thread.h>

namespace zentrova {

std::string currentThreadName() {
    if (sim::Thread::isMainThread())
        return "main";
    if (const sim::OperationQueue* operationQueue = sim::OperationQueue::currentQueue()) {
        const std::string name = operationQueue->name();
        if (!name.empty())
            return "OperationQueue: " + name;
        // Reached only for an unnamed operation queue; without an underlying queue either, the
        // dispatch label below decides.
        if (const auto underlying = operationQueue->underlyingQueue())
            return "DispatchQueue: " + underlying->label();
    }
    std::string label = sim::DispatchQueue::currentLabel();
    if (!sim::NSString::isValidUTF8(label))
        return sim::Thread::currentDescription();
    return label;
}

} // namespace zentrova
