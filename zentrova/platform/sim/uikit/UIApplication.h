#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <atomic>
#include <memory>

namespace zentrova::sim {

inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";

enum class UIApplicationState { Active, Inactive, Background };

// The shared application object: remote-control registration and the life-cycle notifications.
//
// Assumed platform behaviour: the three life-cycle notifications are posted on the default centre
// with the application as sender; going to the background passes through the background state,
// coming back through inactive (will enter foreground) to active (did become active).
//
// On Linux nothing drives the life cycle: the controls below post the notifications, synchronously
// on the calling thread, as the platform would. Counters record the remote-control calls.
class UIApplication : public NSObject {
public:
    static std::shared_ptr<UIApplication> shared();

    void beginReceivingRemoteControlEvents() { beginRemoteControlCount_.fetch_add(1); }
    void endReceivingRemoteControlEvents() { endRemoteControlCount_.fetch_add(1); }
    int beginRemoteControlCount() const { return beginRemoteControlCount_.load(); }
    int endRemoteControlCount() const { return endRemoteControlCount_.load(); }

    UIApplicationState applicationState() const { return state_.load(); }

    // Controls. Each sets the state, then posts its notification.
    void enterBackground();  // Background, UIApplicationDidEnterBackgroundNotification
    void enterForeground();  // Inactive, UIApplicationWillEnterForegroundNotification
    void becomeActive();     // Active, UIApplicationDidBecomeActiveNotification

    const char* className() const override { return "UIApplication"; }

    UIApplication() = default;

private:
    std::atomic<int> beginRemoteControlCount_{0};
    std::atomic<int> endRemoteControlCount_{0};
    std::atomic<UIApplicationState> state_{UIApplicationState::Active};
};

} // namespace zentrova::sim
