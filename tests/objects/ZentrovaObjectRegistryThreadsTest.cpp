#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
