#pragma once

#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova::sim {

// One posted notification.
struct Notification {
    std::string name;
    id object;                               // the sender, may be nil
    std::shared_ptr<NSDictionary> userInfo;  // may be nil
};

// The notification centre: observers register for a name and, optionally, one sender; a post
// calls every matching observer synchronously on the posting thread, in registration order.
//
// Assumed platform behaviour: an empty name matches every name, a nil sender every sender; the
// centre does not keep the sender alive (it compares identities); once removeObserver returns, the
// removed block is not called again. Here that last promise is kept across threads: removal waits
// for calls of the block running on other threads (a call on the removing thread itself, the block
// removing its own registration, is not waited for). Two blocks that each remove the other while
// both run would wait on each other: do not do that.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification& notification)>;
    using Token = uint64_t; // 0 is never handed out

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // addObserver:selector:name:object:, with the observer's identity (not kept alive) so that
    // removeObserver(observer) can remove all its registrations at once.
    Token addObserver(const void* observer, const std::string& name, const NSObject* sender, Block block);
    // addObserverForName:object:queue:usingBlock: with no queue.
    Token addObserver(const std::string& name, const NSObject* sender, Block block);

    void removeObserver(Token token);
    // Every registration made for the observer.
    void removeObserver(const void* observer);

    void post(const Notification& notification);
    void post(const std::string& name, const id& object, std::shared_ptr<NSDictionary> userInfo = nullptr);

    // Registrations alive now (for tests that check nothing is left behind).
    size_t observerCount() const;

private:
    struct Registration;
    void remove(const std::function<bool(const Registration&)>& match);

    mutable std::mutex mutex_;
    std::condition_variable callEnded_;
    std::vector<std::shared_ptr<Registration>> registrations_;
    Token nextToken_ = 1;
};

} // namespace zentrova::sim
