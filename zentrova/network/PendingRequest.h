#pragma once

#include <memory>
#include <string>

namespace zentrova {

class Outlet;

// A control request handed over to be answered, whose session reads nothing more until it is.
// Whichever way the request leaves (answered, failed with an exception anywhere, or dropped unrun),
// the session gets one reply and its reads back: an error reply unless it was answered or
// withdrawn.
//
// Made on the network thread; then used by one thread at a time (the request thread, the network
// thread in its stead, the bulk thread), through shared pointers.
class PendingRequest {
public:
    // `held`: the message counted among those the server holds, let go of with the request.
    PendingRequest(std::shared_ptr<Outlet> outlet, std::shared_ptr<void> held)
        : outlet_(std::move(outlet)), held_(std::move(held)) {}
    ~PendingRequest();
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    void answer(const std::string& reply);
    // No reply: its session ended, only the reads are given back.
    void withdraw();
    // The error reply, naming why the request failed.
    void fail(const char* why) noexcept;
    // From a catch block: the exception being handled, logged and answered as above.
    void failWithCurrentException() noexcept;
    Outlet& outlet() const { return *outlet_; }

private:
    std::shared_ptr<Outlet> outlet_;
    std::shared_ptr<void> held_;
    bool answered_ = false;
};

} // namespace zentrova
