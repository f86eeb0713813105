#pragma once

namespace zentrova::test {

// Returns once every event the facade's event thread had queued when it was called has been
// delivered: a marker event of a filed object of its own goes through the queue behind them. A
// wildcard listener sees the marker too (event "queued-events-marker"). The queue must have room
// for the marker: a test that fills it waits for room first.
void waitForQueuedEvents();

} // namespace zentrova::test
