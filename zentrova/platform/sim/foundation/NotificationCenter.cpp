/*
 * Delivers notifications to registered blocks without holding the lock while they run. post copies
 * the matching registrations under mutex_, then records its thread id in callers around each call.
 * remove sets the removed flag, takes the registration off the list and waits on callEnded_ until
 * no other thread's id is left. Both sides work under mutex_, so either post sees the flag and
 * skips the block, or remove sees the call and waits for it.
 */
#include <zentrova/platform/sim/foundation/NotificationCenter.h>

#include <algorithm>
#include <thread>

namespace zentrova::sim {

struct NotificationCenter::Registration {
    Token token = 0;
    const void* observer = nullptr;
    std::string name;
    const NSObject* sender = nullptr;
    Block block;
    bool removed = false;
    // Ids rather than a count, because remove must tell its own thread's calls from those of
    // others. A block that posts again can put the same id in twice.
    std::vector<std::thread::id> callers; // threads inside the block right now
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may unregister while static objects are torn down.
    static NotificationCenter* const instance = new NotificationCenter();
    return *instance;
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, const std::string& name,
                                                          const NSObject* sender, Block block) {
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = name;
    registration->sender = sender;
    registration->block = std::move(block);
    std::lock_guard lock(mutex_);
    registration->token = nextToken_++;
    registrations_.push_back(registration);
    return registration->token;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, const NSObject* sender, Block block) {
    return addObserver(nullptr, name, sender, std::move(block));
}

void NotificationCenter::removeObserver(Token token) {
    remove([token](const Registration& r) { return r.token == token; });
}

void NotificationCenter::removeObserver(const void* observer) {
    // Registrations made without an observer hold null, so matching null would remove all of them
    // at once.
    if (observer == nullptr)
        return;
    remove([observer](const Registration& r) { return r.observer == observer; });
}

void NotificationCenter::remove(const std::function<bool(const Registration&)>& match) {
    std::vector<std::shared_ptr<Registration>> removed;
    std::unique_lock lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        if (match(**it)) {
            (*it)->removed = true;
            removed.push_back(*it);
            it = registrations_.erase(it);
        } else {
            ++it;
        }
    }
    const std::thread::id self = std::this_thread::get_id();
    // Ends at once when nothing matched. The wait lets go of mutex_, which a finishing call needs
    // to take its id out of callers.
    callEnded_.wait(lock, [&] {
        for (const auto& r : removed)
            for (const std::thread::id caller : r->callers)
                if (caller != self)
                    return false;
        return true;
    });
    // The blocks themselves (and what they captured) go when the last call has let go of them,
    // outside the lock: `removed` is released after the lock by scope order.
    lock.unlock();
}

void NotificationCenter::post(const Notification& notification) {
    // Working on a copy lets blocks add and remove observers during the post: one added now is not
    // called by this post, and the shared pointers keep a removed registration alive while its
    // block still runs.
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : registrations_)
            if ((r->name.empty() || r->name == notification.name) &&
                (r->sender == nullptr || r->sender == notification.object.get()))
                matching.push_back(r);
    }
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& r : matching) {
        {
            std::lock_guard lock(mutex_);
            if (r->removed)
                continue; // removed by an earlier observer of this very post
            r->callers.push_back(self);
        }
        // A destructor ends the call so that it also happens when the block throws; otherwise a
        // removal on another thread would wait forever. The exception itself leaves post, and the
        // remaining observers are not called.
        struct CallEnd {
            NotificationCenter& center;
            Registration& r;
            std::thread::id self;
            ~CallEnd() {
                std::lock_guard lock(center.mutex_);
                // Takes out one entry only, so an outer call on the same thread stays recorded.
                r.callers.erase(std::find(r.callers.begin(), r.callers.end(), self));
                center.callEnded_.notify_all();
            }
        } end{*this, *r, self};
        r->block(notification);
    }
}

void NotificationCenter::post(const std::string& name, const id& object, std::shared_ptr<NSDictionary> userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return registrations_.size();
}

} // namespace zentrova::sim
