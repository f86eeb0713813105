#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova;

namespace {

class Emitter : public ZentrovaObject {
public:
    Emitter() : ZentrovaObject("node") {
        setObjectID("emitter");
        ZentrovaObjectStore::getInstance().addObject(this);
    }
};

// The callback is replaced and cleared on this thread while another thread emits without pause,
// as an audio thread emits node events while the control session changes hands.
TEST(ZentrovaJSONRPCThreads, CallbackChangesWhileAnotherThreadDelivers) {
    Logger::setLogLevel(LogLevel::None);
    Emitter emitter;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    auto rpc = std::make_unique<ZentrovaJSONRPC>();
    ASSERT_EQ(rpc->processCommand(R"({"method":"addEventListener","params":{"objectURI":"emitter","eventName":"tick"}})"),
              R"({"jsonrpc":"2.0","result":1})");

    std::atomic<bool> stop{false};
    std::atomic<int> emitted{0};
    std::thread audio([&] {
        while (!stop.load()) {
            emitter.emitEvent("tick", ZVAny(1));
            emitted.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        rpc->setEventCallback([&](const std::string&) { first.fetch_add(1); });
        rpc->setEventCallback([&](const std::string&) { second.fetch_add(1); });
        rpc->clearEventCallback();
    }
    rpc->setEventCallback([&](const std::string&) { second.fetch_add(1); });
    const int before = emitted.load();
    while (emitted.load() < before + 10)
        std::this_thread::yield();
    // Destroyed while deliveries are under way: they end quietly.
    rpc.reset();
    stop.store(true);
    audio.join();
    EXPECT_GT(second.load(), 0);
}

// Ten sessions listen to a fast event of one object. The emitting thread stands for an audio
// thread: handing the event to every session allocates nothing there, the notification texts
// being made elsewhere, and every session still receives each event.
TEST(ZentrovaJSONRPCThreads, EventsLeaveTheEmittingThreadWithoutAllocating) {
    Logger::setLogLevel(LogLevel::None);
    constexpr int kSessions = 10;
    constexpr int kEvents = 100;
    Emitter emitter;
    std::mutex mutex;
    std::condition_variable received;
    std::array<int, kSessions> counts{};
    std::vector<std::unique_ptr<ZentrovaJSONRPC>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<ZentrovaJSONRPC>());
        sessions.back()->setEventCallback([&, i](const std::string& text) {
            if (text.find(R"("method":"processEvent")") == std::string::npos)
                return;
            std::lock_guard lock(mutex);
            ++counts[static_cast<std::size_t>(i)];
            received.notify_all();
        });
        const std::string reply = sessions.back()->processCommand(
            R"({"method":"addEventListener","params":{"objectURI":"emitter","eventName":"tick"}})");
        ASSERT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
    }

    uint64_t allocations = 0;
    std::thread audio([&] {
        const ZVAny data(1);
        emitter.emitEvent("tick", data); // the first emission may set up what the thread keeps
        test::AllocationCounter counter;
        for (int e = 1; e < kEvents; ++e)
            emitter.emitEvent("tick", data);
        allocations = counter.getAllocationCount();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);

    std::unique_lock lock(mutex);
    received.wait(lock, [&] {
        for (int count : counts)
            if (count < kEvents)
                return false;
        return true;
    });
}

} // namespace
