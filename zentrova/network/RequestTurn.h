#pragma once

#include <deque>
#include <memory>
#include <optional>

namespace zentrova {

class JsonRpcRequest;
class PendingRequest;

// One control session's turn at having its requests answered: one at a time, in the order they
// came. It is free, or held by a reply left to the bulk thread (a download's bytes, a long value)
// until that reply is handed over; the session's requests that come meanwhile wait behind it, in
// order, while other sessions' are answered. Where a request is answered follows from that alone:
// at once while the turn is free; otherwise, on the network thread, not there but on the request
// thread, and on the request thread behind the bulk reply and every request already waiting.
//
// Request thread, and the network thread while it answers in the request thread's stead (never
// beside it: SerialTaskThread::postOrTryHere). Owned by the session's entry on the request thread.
class RequestTurn {
public:
    // Where a request is looked at.
    enum class From {
        NetworkThread, // as it came, while the request thread has nothing to do
        RequestThread, // as it came, in the request thread's order
        Waiting,       // it waited, and its turn came (next())
    };
    // Where it is answered.
    enum class Go {
        Now,           // where it is looked at, at once
        RequestThread, // not on the network thread: on the request thread, in its order
        Behind,        // after the bulk reply and the requests waiting before it (wait())
    };

    struct Waiting {
        std::shared_ptr<JsonRpcRequest> request;
        std::shared_ptr<PendingRequest> pending;
    };

    RequestTurn() = default;
    // The session ended: the requests still waiting are withdrawn (nobody reads a reply), each
    // giving its reads back.
    ~RequestTurn();
    RequestTurn(const RequestTurn&) = delete;
    RequestTurn& operator=(const RequestTurn&) = delete;

    // Where a request looked at now is answered.
    Go take(From from) const;
    // A request that goes Behind: it waits, in order.
    void wait(Waiting request);
    // The request answered Now left its reply to the bulk thread: the turn is held until the reply
    // is handed over.
    void leaveToBulkThread();
    void bulkReplyHandedOver();
    // The request waiting whose turn it is now, to be answered From::Waiting: the first waiting,
    // unless a reply on the bulk thread holds the turn (the one before it left one) or none waits.
    std::optional<Waiting> next();

private:
    bool bulkUnderWay_ = false;
    std::deque<Waiting> waiting_;
};

} // namespace zentrova
