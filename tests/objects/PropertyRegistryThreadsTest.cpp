#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/PropertyRegistry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zentrova;

namespace {

// Holds every caller inside the delegate until `expected` callers are inside at once (or a
// generous time-out passes), so that two reads of the same property overlap for certain.
class RendezvousDelegate : public PropertyRegistryValueDelegate {
public:
    explicit RendezvousDelegate(int expected) : expected_(expected) {}

    Result<ZVAny> getValueForProperty(const std::string&) override {
        inside_.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (inside_.load() < expected_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return makeSuccess(ZVAny(inside_.load()));
    }

private:
    const int expected_;
    std::atomic<int> inside_{0};
};

} // namespace

// The guard against a delegate coming back for the property it is resolving belongs to the thread
// doing the read: another thread reading the same property at the same moment is no recursion and
// must reach the delegate too.
TEST(PropertyRegistryThreads, ConcurrentReadsOfTheSameDelegatedPropertyBothReachTheDelegate) {
    RendezvousDelegate delegate(2);
    PropertyRegistry registry;
    registry.setValueDelegate(&delegate);
    registry.registerProperty("shared", ZVAnyMap{{PROPERTY_FIELD_READ_ONLY, ZVAny(true)}});

    Result<ZVAny> first = Error{"not run"};
    Result<ZVAny> second = Error{"not run"};
    std::thread a([&] { first = registry.getPropertyValue("shared"); });
    std::thread b([&] { second = registry.getPropertyValue("shared"); });
    a.join();
    b.join();

    ASSERT_TRUE(first.isSuccess()) << first.error().message;
    ASSERT_TRUE(second.isSuccess()) << second.error().message;
    EXPECT_EQ(ZVAny::convert<int>(first.value()), 2);
    EXPECT_EQ(ZVAny::convert<int>(second.value()), 2);
}
