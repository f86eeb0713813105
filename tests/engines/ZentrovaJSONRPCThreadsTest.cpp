#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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

} // namespace
