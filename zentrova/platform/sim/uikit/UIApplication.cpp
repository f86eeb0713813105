/*
 * Each control stores the new state before it posts, so an observer that reads applicationState()
 * while being notified already finds the state being announced.
 */
#include <zentrova/platform/sim/uikit/UIApplication.h>

#include <zentrova/platform/sim/foundation/NotificationCenter.h>

namespace zentrova::sim {

// Concurrent first calls still build one object, as initialization of a local static runs once.
std::shared_ptr<UIApplication> UIApplication::shared() {
    // Never destroyed: observers compare against it as a sender for the whole process.
    static const std::shared_ptr<UIApplication>* const instance =
        new std::shared_ptr<UIApplication>(std::make_shared<UIApplication>());
    return *instance;
}

void UIApplication::enterBackground() {
    state_.store(UIApplicationState::Background);
    // shared_from_this() needs an owning shared_ptr, which shared() provides; a UIApplication on
    // the stack would throw here.
    NotificationCenter::defaultCenter().post(UIApplicationDidEnterBackgroundNotification, shared_from_this());
}

void UIApplication::enterForeground() {
    state_.store(UIApplicationState::Inactive);
    NotificationCenter::defaultCenter().post(UIApplicationWillEnterForegroundNotification, shared_from_this());
}

// The previous state is not checked, so a second call in a row posts again.
void UIApplication::becomeActive() {
    state_.store(UIApplicationState::Active);
    NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification, shared_from_this());
}

} // namespace zentrova::sim
