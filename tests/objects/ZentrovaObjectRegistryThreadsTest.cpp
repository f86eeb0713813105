#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova;

// Listings from several threads may overlap: the first ones to need a filed builder's map build it
// once between them, and each gets it whole.
TEST(ZentrovaObjectRegistryThreads, OverlappingListingsBuildEachFiledMapOnce) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    constexpr int kTypes = 16;
    constexpr int kListers = 4;
    std::atomic<int> builds{0};
    for (int i = 0; i < kTypes; ++i) {
        const std::string subtype = "Test.Overlap" + std::to_string(i);
        registry.registerObjectType("test-overlap", subtype, [&builds, subtype] {
            builds.fetch_add(1);
            return ZVAnyMap{{OBJECT_TYPE_FIELD_TYPE, ZVAny("test-overlap")},
                            {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(subtype)},
                            {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny("Listed from several threads.")}};
        });
    }
    std::atomic<int> ready{0};
    std::vector<std::vector<ZVAnyMap>> seen(kListers);
    std::vector<std::thread> listers;
    for (int t = 0; t < kListers; ++t) {
        listers.emplace_back([&, t] {
            ready.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ready.load() < kListers && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            seen[t] = t % 2 == 0 ? registry.getObjectTypesForType("test-overlap") : registry.getObjectTypes();
        });
    }
    for (std::thread& lister : listers)
        lister.join();
    EXPECT_EQ(builds.load(), kTypes);
    for (int t = 0; t < kListers; ++t) {
        int found = 0;
        for (const ZVAnyMap& info : seen[t]) {
            if (info.get<std::string>(OBJECT_TYPE_FIELD_TYPE) != "test-overlap")
                continue;
            EXPECT_EQ(info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.Overlap" + std::to_string(found));
            EXPECT_EQ(info.get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "Listed from several threads.");
            ++found;
        }
        EXPECT_EQ(found, kTypes) << "lister " << t;
    }
}

namespace {

ZVAnyMap described(const std::string& type, const std::string& subtype, const std::string& description) {
    return ZVAnyMap{{OBJECT_TYPE_FIELD_TYPE, ZVAny(type)},
                    {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(subtype)},
                    {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny(description)}};
}

std::vector<std::string> subtypesOf(const std::vector<ZVAnyMap>& infos) {
    std::vector<std::string> subtypes;
    for (const ZVAnyMap& info : infos)
        subtypes.push_back(info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE));
    return subtypes;
}

// Runs the listings on threads of their own and waits for them with a generous bound, so that a
// listing that never returns fails the test instead of hanging it. A stuck listing keeps the
// registry's lock for good and would hang every later test of this program: the program ends here.
std::vector<std::vector<ZVAnyMap>> listAtOnce(const std::vector<std::string>& objectTypes) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        size_t finished = 0;
        std::vector<std::vector<ZVAnyMap>> listed;
    };
    auto shared = std::make_shared<Shared>();
    shared->listed.resize(objectTypes.size());
    for (size_t t = 0; t < objectTypes.size(); ++t) {
        std::thread([shared, t, objectType = objectTypes[t]] {
            std::vector<ZVAnyMap> listed = ZentrovaObjectRegistry::getInstance().getObjectTypesForType(objectType);
            std::lock_guard lock(shared->mutex);
            shared->listed[t] = std::move(listed);
            ++shared->finished;
            shared->done.notify_all();
        }).detach();
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, std::chrono::seconds(60), [&] { return shared->finished == objectTypes.size(); })) {
        std::fprintf(stderr, "A listing did not return within 60 s: the registry is stuck.\n");
        std::abort();
    }
    return shared->listed;
}

} // namespace

// A builder may list types itself, say to fill an enumeration with the filed types: its listing
// builds what it needs and leaves out the type being built, whose map does not exist yet.
TEST(ZentrovaObjectRegistryThreads, ABuilderThatListsTypesFinishes) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    std::atomic<int> builds{0};
    std::vector<std::string> seenInside;
    std::vector<std::string> everySeenInside;
    registry.registerObjectType("test-listed", "Test.Listed", [] {
        return described("test-listed", "Test.Listed", "Built for another builder.");
    });
    registry.registerObjectType("test-lister", "Test.Lister", [&] {
        builds.fetch_add(1);
        seenInside = subtypesOf(ZentrovaObjectRegistry::getInstance().getObjectTypesForType("test-listed"));
        everySeenInside = subtypesOf(ZentrovaObjectRegistry::getInstance().getObjectTypes());
        return described("test-lister", "Test.Lister", "Lists types while built.");
    });

    const auto listed = listAtOnce({"test-lister"});
    ASSERT_EQ(listed[0].size(), 1u);
    EXPECT_EQ(listed[0][0].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION), "Lists types while built.");
    EXPECT_EQ(seenInside, std::vector<std::string>{"Test.Listed"});
    EXPECT_EQ(std::count(everySeenInside.begin(), everySeenInside.end(), "Test.Listed"), 1);
    EXPECT_EQ(std::count(everySeenInside.begin(), everySeenInside.end(), "Test.Lister"), 0);
    EXPECT_EQ(registry.getObjectTypesForType("test-lister").size(), 1u);
    EXPECT_EQ(builds.load(), 1);
}

// Two builders that each list the other's type, built at once from two threads: neither waits for
// the other for good.
TEST(ZentrovaObjectRegistryThreads, BuildersListingEachOthersTypesFromTwoThreadsFinish) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    std::atomic<int> entered{0};
    auto builderOf = [&entered](std::string type, std::string other) {
        return [&entered, type, other] {
            // Both builds under way before either lists, so that each needs the other's.
            entered.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (entered.load() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            const auto others = ZentrovaObjectRegistry::getInstance().getObjectTypesForType(other);
            return described(type, "Test." + type, "Saw " + std::to_string(others.size()) + " of " + other);
        };
    };
    registry.registerObjectType("test-ping", "Test.test-ping", builderOf("test-ping", "test-pong"));
    registry.registerObjectType("test-pong", "Test.test-pong", builderOf("test-pong", "test-ping"));

    const auto listed = listAtOnce({"test-ping", "test-pong"});
    ASSERT_EQ(listed[0].size(), 1u);
    ASSERT_EQ(listed[1].size(), 1u);
    EXPECT_EQ(listed[0][0].get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.test-ping");
    EXPECT_EQ(listed[1][0].get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE), "Test.test-pong");
    // Whichever map was stored first is the one every later listing returns.
    EXPECT_EQ(registry.getObjectTypesForType("test-ping")[0].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION),
              listed[0][0].get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION));
}

// Types filed from one thread while another lists: the listing sees whole entries, in order.
TEST(ZentrovaObjectRegistryThreads, RegistrationsMayOverlapListings) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    constexpr int kTypes = 200;
    std::atomic<bool> filing{true};
    std::thread filer([&] {
        for (int i = 0; i < kTypes; ++i) {
            const std::string subtype = "Test.Filed" + std::to_string(i);
            if (i % 2 == 0)
                registry.registerObjectType(described("test-filed", subtype, "Filed as a map."));
            else
                registry.registerObjectType("test-filed", subtype,
                                            [subtype] { return described("test-filed", subtype, "Built."); });
        }
        filing.store(false);
    });
    do {
        const std::vector<std::string> seen = subtypesOf(registry.getObjectTypesForType("test-filed"));
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], "Test.Filed" + std::to_string(i));
    } while (filing.load());
    filer.join();
    EXPECT_EQ(registry.getObjectTypesForType("test-filed").size(), static_cast<size_t>(kTypes));
}

// Base builders handed in and taken back on one thread (as node factories come and go) while
// another looks them up to complete type information: each look-up finds one of them or none.
TEST(ZentrovaObjectRegistryThreads, BaseBuildersMayBeHandedInWhileAnotherThreadLooksThemUp) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    const auto previous = registry.getBaseTypeInfoBuilder("Test.Base");
    static constexpr ZentrovaObjectRegistry::BaseTypeInfoBuilder kBuilders[2] = {
        [] { return ZVAnyMap{{"built", ZVAny(1)}}; },
        [] { return ZVAnyMap{{"built", ZVAny(2)}}; },
    };
    std::atomic<bool> handing{true};
    std::thread hander([&] {
        for (int i = 0; i < 4000; ++i) {
            // Each base of its own name comes and goes, so the table changes shape under the reader.
            const std::string name = "Test.Base" + std::to_string(i % 8);
            registry.setBaseTypeInfoBuilder(name, i % 3 == 2 ? nullptr : kBuilders[i % 2]);
        }
        handing.store(false);
    });
    int lookups = 0;
    bool wrong = false;
    do {
        for (int n = 0; n < 8; ++n) {
            const auto builder = registry.getBaseTypeInfoBuilder("Test.Base" + std::to_string(n));
            wrong |= builder != nullptr && builder != kBuilders[0] && builder != kBuilders[1];
        }
        ++lookups;
    } while (handing.load() || lookups < 10);
    hander.join();
    EXPECT_FALSE(wrong);
    for (int n = 0; n < 8; ++n)
        registry.setBaseTypeInfoBuilder("Test.Base" + std::to_string(n), nullptr);
    registry.setBaseTypeInfoBuilder("Test.Base", previous);
}

// Merged maps asked for by several threads while another hands the base's builders in and takes
// them back: each thread gets a whole merge, made with one of the builders or with none.
TEST(ZentrovaObjectRegistryThreads, MergedMapsMayBeAskedForWhileABaseChanges) {
    auto& registry = ZentrovaObjectRegistry::getInstance();
    const auto previous = registry.getBaseTypeInfoBuilder("Node");
    static constexpr ZentrovaObjectRegistry::BaseTypeInfoBuilder kBuilders[2] = {
        [] {
            return ZVAnyMap{{OBJECT_TYPE_FIELD_PROPERTIES,
                             ZVAny(ZVAnyMap{{"first", ZVAny(ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}})}})}};
        },
        [] {
            return ZVAnyMap{{OBJECT_TYPE_FIELD_PROPERTIES,
                             ZVAny(ZVAnyMap{{"second", ZVAny(ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}})}})}};
        },
    };
    registry.registerObjectType(ZVAnyMap{{OBJECT_TYPE_FIELD_TYPE, ZVAny("node")},
                                         {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny("Test.MergedWhileChanging")},
                                         {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny("Merged from several threads.")}});
    std::atomic<bool> handing{true};
    std::thread hander([&] {
        for (int i = 0; i < 2000; ++i)
            registry.setBaseTypeInfoBuilder("Node", i % 3 == 2 ? nullptr : kBuilders[i % 2]);
        handing.store(false);
    });
    constexpr int kAskers = 3;
    std::vector<int> wrong(kAskers, 0);
    std::vector<std::thread> askers;
    for (int t = 0; t < kAskers; ++t)
        askers.emplace_back([&, t] {
            int asked = 0;
            do {
                const std::shared_ptr<const ZVAnyMap> merged =
                    registry.getMergedObjectType("node", "Test.MergedWhileChanging");
                const ZVAny* properties = merged != nullptr ? merged->find(OBJECT_TYPE_FIELD_PROPERTIES) : nullptr;
                const ZVAnyMap* entries = properties != nullptr ? properties->asMap() : nullptr;
                // Always the object base's own; at most one of the two builders'.
                if (entries == nullptr || !entries->hasKey("hasEvents") ||
                    (entries->hasKey("first") && entries->hasKey("second")))
                    ++wrong[size_t(t)];
                ++asked;
            } while (handing.load() || asked < 10);
        });
    hander.join();
    for (std::thread& asker : askers)
        asker.join();
    for (int t = 0; t < kAskers; ++t)
        EXPECT_EQ(wrong[size_t(t)], 0) << t;
    registry.setBaseTypeInfoBuilder("Node", previous);
}
