/*
 * Waits for the events already queued by sending a marker event through the same queue and
 * blocking until its listener has run. The listener and the waiting thread share an Arrival, whose
 * flag is guarded by its mutex.
 */
#include "QueuedEvents.h"

#include <zentrova/core/Counter.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zentrova::test {

namespace {

class Marker : public ZentrovaObject {
public:
    explicit Marker(const std::string& id) : ZentrovaObject("node") {
        setObjectID(id);
        ZentrovaObjectStore::getInstance().addObject(this);
    }
};

struct Arrival {
    std::mutex mutex;
    std::condition_variable signal;
    bool arrived = false;
};

} // namespace

void waitForQueuedEvents() {
    // A number from this shared counter goes into each marker's ID, so that overlapping calls
    // listen on different objects.
    static Counter markers;
    Marker marker("queued-events-marker-" + std::to_string(markers.getNext()));
    // Shared with the callback: a delivery may still be ending when the listener is removed.
    auto arrival = std::make_shared<Arrival>();
    const auto id = Zentrova::addEventListener(
        marker.getURI(), "queued-events-marker",
        [arrival](const Event&) {
            std::lock_guard lock(arrival->mutex);
            arrival->arrived = true;
            arrival->signal.notify_all();
        },
        Zentrova::EventDelivery::Queued);
    if (id.isError())
        throw std::runtime_error(id.error().message);
    marker.emitEvent("queued-events-marker", ZVAny());
    {
        std::unique_lock lock(arrival->mutex);
        // The flag covers a delivery that comes before this wait begins, when the notification
        // would find nobody waiting. The wait has no time limit.
        arrival->signal.wait(lock, [&] { return arrival->arrived; });
    }
    (void)Zentrova::removeEventListener(marker.getURI(), id.value());
}

} // namespace zentrova::test
