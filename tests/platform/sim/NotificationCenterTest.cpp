/*
 * Checks how notifications are matched, delivered and unsubscribed, then how the simulated
 * application posts its life cycle through the same mechanism. The first tests use a center of
 * their own, while the application test works on the shared default center and has to clean up
 * after itself. Observers append to a local list, so one comparison covers who was called, how
 * often and in which order.
 */
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrova::sim {
namespace {

using Calls = std::vector<std::string>;

TEST(NotificationCenter, MatchesNameAndSenderAndCallsInRegistrationOrder) {
    NotificationCenter center;
    auto senderA = std::make_shared<NSObject>();
    auto senderB = std::make_shared<NSObject>();
    Calls calls;
    center.addObserver("ping", nullptr, [&](const Notification& n) { calls.push_back("any sender:" + n.name); });
    center.addObserver("ping", senderA.get(), [&](const Notification&) { calls.push_back("from A"); });
    center.addObserver("", senderB.get(), [&](const Notification& n) { calls.push_back("all of B:" + n.name); });

    // The first post reaches the first two observers, the second the first and third, and "pong"
    // only the third. The last one has no sender, so observers bound to A or B are passed over.
    center.post("ping", senderA);
    center.post("ping", senderB);
    center.post("pong", senderB, NSDictionary::withTextKeys({{"k", NSNumber::numberWithInt(1)}}));
    center.post("ping", nullptr);
    EXPECT_EQ(calls, (Calls{"any sender:ping", "from A", "any sender:ping", "all of B:ping", "all of B:pong",
                            "any sender:ping"}));
}

TEST(NotificationCenter, CarriesUserInfoAndRemovesByTokenOrObserver) {
    NotificationCenter center;
    // Only the address of this variable matters: it is the key under which two observers are
    // registered and later removed together.
    int owner = 0;
    Calls calls;
    const auto token = center.addObserver("n", nullptr, [&](const Notification& n) {
        calls.push_back("token " + objectAs<NSString>(n.userInfo->objectForKey("reason"))->string());
    });
    center.addObserver(&owner, "n", nullptr, [&](const Notification&) { calls.push_back("owner 1"); });
    center.addObserver(&owner, "m", nullptr, [&](const Notification&) { calls.push_back("owner 2"); });
    EXPECT_EQ(center.observerCount(), 3u);

    center.post("n", nullptr, NSDictionary::withTextKeys({{"reason", NSString::make("why")}}));
    // One call drops both registrations of the owner, under "n" and "m" alike, which takes the
    // count from 3 to 1.
    center.removeObserver(&owner);
    EXPECT_EQ(center.observerCount(), 1u);
    center.removeObserver(token);
    center.post("n", nullptr, NSDictionary::withTextKeys({{"reason", NSString::make("again")}}));
    center.post("m", nullptr);
    EXPECT_EQ(calls, (Calls{"token why", "owner 1"}));
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, AnObserverMayRemoveItselfOrALaterOneDuringAPost) {
    NotificationCenter center;
    Calls calls;
    // Declared before the blocks, which capture them by reference: the tokens are assigned only
    // when addObserver returns, yet both are set by the time a post runs the first block.
    NotificationCenter::Token first = 0, second = 0;
    first = center.addObserver("n", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(first);
        center.removeObserver(second); // not yet called in this post: it is skipped
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back("second"); });
    center.post("n", nullptr);
    // The first post has removed both observers, so this one must add nothing to the list.
    center.post("n", nullptr);
    EXPECT_EQ(calls, Calls{"first"});
}

TEST(UIApplication, ControlsPostTheLifeCycleWithTheApplicationAsSender) {
    auto app = UIApplication::shared();
    EXPECT_EQ(app, UIApplication::shared());
    Calls calls;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    int observer = 0;
    // Filtering by the application pointer means that the calls are recorded only if the
    // application itself is the sender.
    for (const char* name : {UIApplicationDidEnterBackgroundNotification, UIApplicationWillEnterForegroundNotification,
                             UIApplicationDidBecomeActiveNotification})
        center.addObserver(&observer, name, app.get(), [&](const Notification& n) { calls.push_back(n.name); });

    app->enterBackground();
    EXPECT_EQ(app->applicationState(), UIApplicationState::Background);
    app->enterForeground();
    // Coming to the foreground stops at Inactive; becoming active is a separate step with its own
    // notification.
    EXPECT_EQ(app->applicationState(), UIApplicationState::Inactive);
    app->becomeActive();
    EXPECT_EQ(app->applicationState(), UIApplicationState::Active);
    // The default center outlives this test, and the blocks refer to the local list, so they must
    // be gone before it is.
    center.removeObserver(&observer);

    EXPECT_EQ(calls, (Calls{"UIApplicationDidEnterBackgroundNotification", "UIApplicationWillEnterForegroundNotification",
                            "UIApplicationDidBecomeActiveNotification"}));
    // The application object is shared, so the count is compared with its earlier value rather
    // than with zero.
    const int before = app->beginRemoteControlCount();
    app->beginReceivingRemoteControlEvents();
    EXPECT_EQ(app->beginRemoteControlCount(), before + 1);
}

} // namespace
} // namespace zentrova::sim
