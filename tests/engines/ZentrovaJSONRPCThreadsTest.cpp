#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/CounterNode.h>
#include <zentrova/nodes/VoiceActivityDetectorNode.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "../support/QueuedEvents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <array>
#include <map>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zentrova;

namespace {

class Emitter : public ZentrovaObject {
public:
    explicit Emitter(const std::string& id = "emitter") : ZentrovaObject("node") {
        setObjectID(id);
        ZentrovaObjectStore::getInstance().addObject(this);
    }
};

// Files a node under `parent`, as a graph files the nodes an engine runs.
void fileUnder(ZentrovaObject& node, const std::string& id, ZentrovaObject& parent) {
    node.setObjectID(id);
    node.setParentObject(&parent);
    ZentrovaObjectStore::getInstance().addObject(&node);
}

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
    std::mutex mutex;
    std::condition_variable arrived;
    rpc->setEventCallback([&](const std::string&) {
        second.fetch_add(1);
        std::lock_guard lock(mutex);
        arrived.notify_all();
    });
    const int before = emitted.load();
    while (emitted.load() < before + 10)
        std::this_thread::yield();
    // Notifications are made on the event thread: the last callback has had one.
    {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return second.load() > 0; });
    }
    // Destroyed while deliveries are under way: they end quietly.
    rpc.reset();
    stop.store(true);
    audio.join();
    EXPECT_GT(second.load(), 0);
}

// Ten sessions listen to a fast event of one object. The emitting thread stands for an audio
// thread: handing the event to every session allocates nothing there and never waits for a lock
// (a wait puts the thread to sleep, which the kernel counts as a voluntary switch), the
// notification texts being made elsewhere, and every session still receives each event.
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
    long waits = 0;
    std::thread audio([&] {
        const ZVAny data(1);
        emitter.emitEvent("tick", data); // the first emission may set up what the thread keeps
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        test::AllocationCounter counter;
        for (int e = 1; e < kEvents; ++e)
            emitter.emitEvent("tick", data);
        allocations = counter.getAllocationCount();
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        waits = after.ru_nvcsw - before.ru_nvcsw;
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(waits, 0) << "the emitting thread slept, waiting for a lock";

    std::unique_lock lock(mutex);
    received.wait(lock, [&] {
        for (int count : counts)
            if (count < kEvents)
                return false;
        return true;
    });
}

// Node events with data of their own, to named and to wildcard listeners: a counter's change and a
// voice detector's start and end, block after block on one thread as an audio thread would emit
// them, each block's events delivered before the next block (as listeners that keep up are). The
// emitting thread allocates nothing and never waits for a lock while it emits, the nodes' addresses
// being longer than a text holds in itself; every session gets each event with its data as it was.
TEST(ZentrovaJSONRPCThreads, NodeEventsToNamedAndWildcardListenersLeaveTheEmittingThreadWithoutAllocating) {
    Logger::setLogLevel(LogLevel::None);
    ZentrovaSDK::markInitializedForTesting();
    constexpr int kSessions = 10;
    constexpr int kWildcardSessions = 2;
    constexpr int kBlocks = 60;
    constexpr unsigned kFrames = 480;
    constexpr unsigned kRate = 48000;
    Emitter engine("allocationFreeEngine");
    CounterNode counter(ZVAnyMap{});
    fileUnder(counter, "changesCounter", engine);
    VoiceActivityDetectorNode detector;
    detector.setHangoverDuration(0.0f);
    fileUnder(detector, "voiceDetector", engine);
    AudioBusFormat format(kRate, 1, kFrames);
    ASSERT_TRUE(detector.setBusFormat(format));
    std::vector<float> samples(kFrames, 0.5f);
    float* channels[] = {samples.data()};
    AudioBuffer<float> loudBuffer(1, kFrames, false, kRate, channels);
    AudioBus loud;
    loud.setBuffer(&loudBuffer);
    AudioBus quiet; // unconnected: a quiet block of the negotiated length

    std::mutex mutex;
    std::condition_variable received;
    std::array<std::vector<nlohmann::json>, kSessions> events;
    std::vector<std::unique_ptr<ZentrovaJSONRPC>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<ZentrovaJSONRPC>());
        sessions.back()->setEventCallback([&, i](const std::string& text) {
            nlohmann::json message = nlohmann::json::parse(text);
            if (message.value("method", "") != "processEvent")
                return;
            std::lock_guard lock(mutex);
            events[static_cast<std::size_t>(i)].push_back(std::move(message["params"]));
            received.notify_all();
        });
        std::vector<std::pair<std::string, std::string>> listened = {
            {"allocationFreeEngine.changesCounter", "valueChanged"}, {"allocationFreeEngine.voiceDetector", "end"}};
        if (i < kWildcardSessions)
            listened.emplace_back("*", "*");
        for (const auto& [uri, name] : listened) {
            const std::string reply = sessions.back()->processCommand(
                R"({"method":"addEventListener","params":{"objectURI":")" + uri + R"(","eventName":")" + name + R"("}})");
            ASSERT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
        }
    }
    // Per block: the counter's change and the detector's end to every session; its start too, and
    // the change and the end a second time, to a wildcard session.
    auto expected = [&](int blocks, int session) { return static_cast<std::size_t>(blocks * (session < kWildcardSessions ? 5 : 2)); };
    auto awaitBlocks = [&](int blocks) {
        std::unique_lock lock(mutex);
        received.wait(lock, [&] {
            for (int i = 0; i < kSessions; ++i)
                if (events[static_cast<std::size_t>(i)].size() < expected(blocks, i))
                    return false;
            return true;
        });
    };

    uint64_t counterAllocations = 0;
    uint64_t detectorAllocations = 0;
    long waits = 0;
    std::thread audio([&] {
        for (int block = 0; block < kBlocks; ++block) {
            rusage before{};
            getrusage(RUSAGE_THREAD, &before);
            {
                test::AllocationCounter allocations;
                counter.increment();
                if (block > 0) // the first block's events may set up what the thread keeps
                    counterAllocations += allocations.getAllocationCount();
            }
            {
                test::AllocationCounter allocations;
                detector.consume(loud);
                detector.consume(quiet);
                if (block > 0)
                    detectorAllocations += allocations.getAllocationCount();
            }
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            if (block > 0)
                waits += after.ru_nvcsw - before.ru_nvcsw;
            awaitBlocks(block + 1);
        }
    });
    audio.join();
    EXPECT_EQ(counterAllocations, 0u) << "the counter's change";
    EXPECT_EQ(detectorAllocations, 0u) << "the detector's start and end";
    EXPECT_EQ(waits, 0) << "the emitting thread slept, waiting for a lock";

    const std::string counterURI = "allocationFreeEngine.changesCounter";
    const std::string detectorURI = "allocationFreeEngine.voiceDetector";
    std::lock_guard lock(mutex);
    for (int i = 0; i < kSessions; ++i) {
        // A session's named listener comes before its wildcard listener on each object.
        const int copies = i < kWildcardSessions ? 2 : 1;
        std::vector<nlohmann::json> wanted;
        for (int block = 1; block <= kBlocks; ++block) {
            const unsigned start = 2 * kFrames * static_cast<unsigned>(block - 1);
            for (int c = 0; c < copies; ++c)
                wanted.push_back({{"objectURI", counterURI}, {"eventName", "valueChanged"}, {"data", {{"value", block}}}});
            if (copies == 2)
                wanted.push_back({{"objectURI", detectorURI}, {"eventName", "start"}, {"data", nullptr}});
            for (int c = 0; c < copies; ++c)
                wanted.push_back({{"objectURI", detectorURI}, {"eventName", "end"},
                                  {"data", {{"start", start}, {"end", start + kFrames}}}});
        }
        std::vector<nlohmann::json> seen;
        for (const nlohmann::json& event : events[static_cast<std::size_t>(i)])
            seen.push_back({{"objectURI", event["objectURI"]}, {"eventName", event["eventName"]}, {"data", event["data"]}});
        EXPECT_EQ(seen, wanted) << "session " << i;
    }
}

// Two objects emit on two threads to three sessions that listen to both: every session gets
// every event once, each object's in the order it emitted them.
TEST(ZentrovaJSONRPCThreads, EachEmittersEventsArriveInTheirOrder) {
    Logger::setLogLevel(LogLevel::None);
    constexpr int kSessions = 3;
    constexpr int kEvents = 500;
    Emitter first("first");
    Emitter second("second");
    std::mutex mutex;
    std::condition_variable received;
    std::vector<std::map<std::string, std::vector<int>>> seen(kSessions);
    std::vector<std::unique_ptr<ZentrovaJSONRPC>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<ZentrovaJSONRPC>());
        sessions.back()->setEventCallback([&, i](const std::string& text) {
            const nlohmann::json message = nlohmann::json::parse(text);
            std::lock_guard lock(mutex);
            seen[static_cast<std::size_t>(i)][message["params"]["objectURI"]].push_back(message["params"]["data"]);
            received.notify_all();
        });
        for (const char* uri : {"first", "second"})
            ASSERT_NE(sessions.back()->processCommand(R"({"method":"addEventListener","params":{"objectURI":")" +
                                                      std::string(uri) + R"(","eventName":"tick"}})")
                          .find(R"("result":)"),
                      std::string::npos);
    }
    auto emitAll = [](Emitter& emitter) {
        for (int e = 0; e < kEvents; ++e)
            emitter.emitEvent("tick", ZVAny(e));
    };
    std::thread one(emitAll, std::ref(first));
    std::thread two(emitAll, std::ref(second));
    one.join();
    two.join();

    std::unique_lock lock(mutex);
    received.wait(lock, [&] {
        for (auto& bySession : seen)
            if (bySession["first"].size() < kEvents || bySession["second"].size() < kEvents)
                return false;
        return true;
    });
    std::vector<int> expected(kEvents);
    for (int e = 0; e < kEvents; ++e)
        expected[static_cast<std::size_t>(e)] = e;
    for (auto& bySession : seen) {
        EXPECT_EQ(bySession["first"], expected);
        EXPECT_EQ(bySession["second"], expected);
    }
}

// The session's callback holds the event thread while the object emits more than the queue holds:
// what does not fit is dropped, the session is told their number once in a notification of its
// own before the next event past the gap, the log says it once, and the events that fit and those
// emitted later arrive in order.
TEST(ZentrovaJSONRPCThreads, AFullQueueDropsEventsTellsTheSessionTheirNumberOnceAndDeliversLaterOnes) {
    test::CapturingLogDestination log(LogLevel::Warning);
    constexpr int kDropped = 10;
    constexpr int kFitting = static_cast<int>(Zentrova::kQueuedEvents);
    Emitter emitter;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = true;
    bool held = false;
    std::vector<int> values;
    // Each report of dropped events, with the number of events that had arrived before it.
    std::vector<std::pair<std::size_t, nlohmann::json>> dropReports;
    ZentrovaJSONRPC rpc;
    rpc.setEventCallback([&](const std::string& text) {
        const nlohmann::json message = nlohmann::json::parse(text);
        if (message.value("method", "") != "processEvent")
            return;
        if (message["params"]["eventName"] == "eventsDropped") {
            std::lock_guard lock(mutex);
            dropReports.emplace_back(values.size(), message["params"]);
            return;
        }
        const std::optional<int> value = message["params"]["data"].get<int>();
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !holding; });
        values.push_back(*value);
        changed.notify_all();
    });
    ASSERT_NE(rpc.processCommand(R"({"method":"addEventListener","params":{"objectURI":"emitter","eventName":"tick"}})")
                  .find(R"("result":)"),
              std::string::npos);

    emitter.emitEvent("tick", ZVAny(0));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    // The first event left the queue: all but the last kDropped of these fit.
    for (int e = 1; e <= kFitting + kDropped; ++e)
        emitter.emitEvent("tick", ZVAny(e));
    {
        std::unique_lock lock(mutex);
        holding = false;
        changed.notify_all();
        changed.wait(lock, [&] { return values.size() == static_cast<std::size_t>(kFitting) + 1; });
    }
    emitter.emitEvent("tick", ZVAny(-1)); // once the queue has room again
    test::waitForQueuedEvents();

    std::vector<int> expected;
    for (int e = 0; e <= kFitting; ++e)
        expected.push_back(e);
    expected.push_back(-1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(values, expected);
    ASSERT_EQ(dropReports.size(), 1u);
    EXPECT_LE(dropReports[0].first, static_cast<std::size_t>(kFitting) + 1) << "told after the event past the gap";
    EXPECT_EQ(dropReports[0].second["objectURI"], "emitter");
    EXPECT_EQ(dropReports[0].second["data"], nlohmann::json({{"count", kDropped}}));
    int reports = 0;
    for (const auto& [level, line] : log.lines())
        if (line.find("were dropped") != std::string::npos) {
            ++reports;
            EXPECT_EQ(line, "[Zentrova] " + std::to_string(kDropped) +
                                " events for a listener of object 'emitter' were dropped: the event queue (" +
                                std::to_string(kFitting) +
                                " events) was full, or every record of the event's data was still held");
        }
    EXPECT_EQ(reports, 1);
}

// A session's callback holds the event thread while a counter changes on another thread: each
// queued change holds a record of the counter's event data, and once every record is held the
// changes past that are dropped instead of given data made afresh, so the emitting thread allocates
// nothing. A named and a wildcard session are each told the number dropped once, the log says it,
// the changes that were queued arrive with their values, and once the records are free again
// changes are delivered as before.
TEST(ZentrovaJSONRPCThreads, ChangesPastTheHeldRecordsAreDroppedWithoutAllocatingAndTheSessionsAreTold) {
    test::CapturingLogDestination log(LogLevel::Warning);
    ZentrovaSDK::markInitializedForTesting();
    constexpr int kChanges = 40;
    Emitter engine("heldRecordsEngine");
    CounterNode counter(ZVAnyMap{});
    fileUnder(counter, "heldCounter", engine);
    const std::string counterURI = "heldRecordsEngine.heldCounter";

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = true;
    bool held = false;
    // Per session: the values delivered, and each report of dropped events.
    std::array<std::vector<int>, 2> values;
    std::array<std::vector<nlohmann::json>, 2> dropReports;
    std::array<std::unique_ptr<ZentrovaJSONRPC>, 2> sessions;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        sessions[i] = std::make_unique<ZentrovaJSONRPC>();
        sessions[i]->setEventCallback([&, i](const std::string& text) {
            const nlohmann::json message = nlohmann::json::parse(text);
            if (message.value("method", "") != "processEvent")
                return;
            std::unique_lock lock(mutex);
            // A wildcard listener's drops are its own, of every object: they name none.
            if (message["params"]["eventName"] == "eventsDropped") {
                EXPECT_EQ(message["params"]["objectURI"], i == 0 ? counterURI : "") << "session " << i;
                dropReports[i].push_back(message["params"]["data"]);
                return;
            }
            if (message["params"]["objectURI"] != counterURI)
                return;
            EXPECT_EQ(message["params"]["eventName"], "valueChanged");
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !holding; });
            values[i].push_back(message["params"]["data"]["value"].get<int>());
            changed.notify_all();
        });
        const std::string uri = i == 0 ? counterURI : "*";
        const std::string name = i == 0 ? "valueChanged" : "*";
        const std::string reply =
            sessions[i]->processCommand(R"({"method":"addEventListener","params":{"objectURI":")" + uri +
                                        R"(","eventName":")" + name + R"("}})");
        ASSERT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
    }

    uint64_t allocations = 0;
    std::thread audio([&] {
        counter.increment(); // the first change may set up what the thread keeps
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return held; });
        }
        test::AllocationCounter counting;
        for (int change = 2; change <= kChanges; ++change)
            counter.increment();
        allocations = counting.getAllocationCount();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u) << "the queued and the dropped changes alike";
    {
        std::unique_lock lock(mutex);
        holding = false;
        changed.notify_all();
    }
    test::waitForQueuedEvents();
    std::size_t delivered = 0;
    {
        std::lock_guard lock(mutex);
        delivered = values[0].size();
        ASSERT_GE(delivered, 1u);
        ASSERT_LT(delivered, static_cast<std::size_t>(kChanges))
            << "every record was held: some changes were dropped";
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            std::vector<int> expected(delivered);
            for (std::size_t v = 0; v < delivered; ++v)
                expected[v] = static_cast<int>(v) + 1;
            EXPECT_EQ(values[i], expected) << "session " << i;
            ASSERT_EQ(dropReports[i].size(), 1u) << "session " << i;
            EXPECT_EQ(dropReports[i][0], nlohmann::json({{"count", kChanges - static_cast<int>(delivered)}}))
                << "session " << i;
        }
    }
    counter.increment(); // the records are free again
    test::waitForQueuedEvents();
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            ASSERT_EQ(values[i].size(), delivered + 1) << "session " << i;
            EXPECT_EQ(values[i].back(), kChanges + 1) << "session " << i;
            EXPECT_EQ(dropReports[i].size(), 1u) << "session " << i;
        }
    }
    // The two listeners' lines share one rate: the first is logged at once.
    std::vector<std::string> reports;
    for (const auto& [level, line] : log.lines())
        if (line.find("were dropped") != std::string::npos)
            reports.push_back(line);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].rfind("[Zentrova] " + std::to_string(kChanges - static_cast<int>(delivered)) +
                                   " events for a listener of ",
                               0),
              0u)
        << reports[0];
}

// The session ends while many of its events are still queued: none reaches its callback once the
// processor is destroyed, so what the callback used may go at once.
TEST(ZentrovaJSONRPCThreads, NoNotificationReachesTheCallbackAfterTheProcessorIsDestroyed) {
    Logger::setLogLevel(LogLevel::None);
    struct Sink {
        std::atomic<int> calls{0};
    };
    Emitter emitter;
    for (int round = 0; round < 20; ++round) {
        auto sink = std::make_unique<Sink>();
        auto rpc = std::make_unique<ZentrovaJSONRPC>();
        rpc->setEventCallback([raw = sink.get()](const std::string&) { raw->calls.fetch_add(1); });
        ASSERT_NE(rpc->processCommand(R"({"method":"addEventListener","params":{"objectURI":"emitter","eventName":"tick"}})")
                      .find(R"("result":)"),
                  std::string::npos);
        std::thread audio([&] {
            for (int e = 0; e < 200; ++e)
                emitter.emitEvent("tick", ZVAny(e));
        });
        audio.join();
        rpc.reset();
        sink.reset(); // a later call would use freed memory
    }
    test::waitForQueuedEvents();
}

} // namespace
