#include <zentrova/engines/Zentrova.h>

#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zentrova;

namespace {

class Source : public ZentrovaObject {
public:
    Source() : ZentrovaObject("node") {
        setObjectID("source");
        setParentObject(&ZentrovaSDK::getInstance());
        ZentrovaObjectStore::getInstance().addObject(this);
    }
};

} // namespace

// Listeners come and go on the control thread while the object keeps emitting on its own thread,
// as a node does on the audio thread: no delivery may reach a listener that is already destroyed.
TEST(ZentrovaListeners, AreAddedAndRemovedWhileAnotherThreadEmits) {
    Source source;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed))
            source.emitEvent("tick", ZVAny(1));
    });

    for (int round = 0; round < 300; ++round) {
        // Each callback owns state that dies with the listener; a late call would touch freed memory.
        auto counter = std::make_shared<std::atomic<uint64_t>>(0);
        const uint32_t named = Zentrova::addEventListener("source", "tick", [counter, &delivered](const Event& e) {
                                   counter->fetch_add(1);
                                   delivered.fetch_add(e.eventName == "tick" ? 1 : 0);
                               }).value();
        const uint32_t wildcard = Zentrova::addEventListener("*", "*", [counter, &delivered](const Event& e) {
                                      counter->fetch_add(1);
                                      delivered.fetch_add(e.objectURI == "zentrova.source" ? 1 : 0);
                                  }).value();
        ASSERT_TRUE(Zentrova::removeEventListener("source", named).isSuccess());
        ASSERT_TRUE(Zentrova::removeEventListener("*", wildcard).isSuccess());
    }
    stop.store(true);
    audio.join();
    SUCCEED() << delivered.load() << " deliveries";
}
