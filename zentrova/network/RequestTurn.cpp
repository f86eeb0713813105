#include <zentrova/network/RequestTurn.h>

#include <zentrova/network/PendingRequest.h>

#include <utility>

namespace zentrova {

RequestTurn::~RequestTurn() {
    for (Waiting& request : waiting_) {
        try {
            request.pending->withdraw();
        } catch (...) {
            // Reads of a session that is gone: nothing is lost.
        }
    }
}

RequestTurn::Go RequestTurn::take(From from) const {
    // A request that waited was handed out in its turn. Any other is answered at once only while
    // nothing is on the bulk thread and nothing waits: one that came after a reply was handed over
    // and before the requests behind it took their turn would otherwise overtake them.
    if (from == From::Waiting || (!bulkUnderWay_ && waiting_.empty()))
        return Go::Now;
    return from == From::NetworkThread ? Go::RequestThread : Go::Behind;
}

void RequestTurn::wait(Waiting request) {
    waiting_.push_back(std::move(request));
}

void RequestTurn::leaveToBulkThread() {
    bulkUnderWay_ = true;
}

void RequestTurn::bulkReplyHandedOver() {
    bulkUnderWay_ = false;
}

std::optional<RequestTurn::Waiting> RequestTurn::next() {
    if (bulkUnderWay_ || waiting_.empty())
        return std::nullopt;
    Waiting request = std::move(waiting_.front());
    waiting_.pop_front();
    return request;
}

} // namespace zentrova
