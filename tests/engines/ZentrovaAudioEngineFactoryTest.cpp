/*
 * Checks what the factory publishes about its engine types and that its separate lists agree with
 * each other. Names, type information and builders are matched by index, so the order Offline,
 * Realtime, Manual, WebSocket is part of what is tested. No engine is created: createEngine is
 * called only with names that must be refused.
 */
#include <zentrova/builtin/ZentrovaAudioEngineFactory.h>

#include <zentrova/objects/ZentrovaObject.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace zentrova;

TEST(ZentrovaAudioEngineFactory, ListsTheFourEngineTypesInOrder) {
    ZentrovaAudioEngineFactory factory;
    EXPECT_EQ(factory.getEngineTypePrefix(), "Zentrova");
    EXPECT_EQ(factory.getEngineTypes(), (std::vector<std::string>{"Offline", "Realtime", "Manual", "WebSocket"}));
    const std::vector<ZVAnyMap> infos = factory.getEngineObjectTypeInfos();
    // This has to stop the test on failure, since the lines below index up to 3.
    ASSERT_EQ(infos.size(), 4u);
    for (const ZVAnyMap& info : infos)
        EXPECT_EQ(info.get<std::string>("type"), "engine");
    // Positions follow the order checked above: 3 is WebSocket, 0 is Offline and 1 is Realtime.
    // Reordering the types means changing these indexes too.
    EXPECT_EQ(infos[3].get<ZVAnyMap>("properties").get<ZVAnyMap>("sampleRate").get<int>("default"), 16000);
    EXPECT_EQ(infos[0].get<ZVAnyMap>("configuration").get<ZVAnyMap>("bufferDurationMs").get<int>("min"), 1);
    EXPECT_TRUE(infos[1].get<ZVAnyMap>("actions").hasKey("addSecondaryOutput"));
}

TEST(ZentrovaAudioEngineFactory, BuildsEachTypesInformationAloneUnderItsName) {
    ZentrovaAudioEngineFactory factory;
    const std::vector<ZVAnyMap> infos = factory.getEngineObjectTypeInfos();
    const auto builders = factory.getEngineTypeBuilders();
    // The loop runs over the builders but also indexes infos, so unequal sizes must end the test
    // before it starts.
    ASSERT_EQ(builders.size(), infos.size());
    for (size_t i = 0; i < builders.size(); ++i) {
        SCOPED_TRACE(builders[i].type);
        EXPECT_EQ(builders[i].type, factory.getEngineTypes()[i]);
        const ZVAnyMap built = builders[i].build();
        EXPECT_EQ(built.get<std::string>("subtype"), "Zentrova." + builders[i].type);
        // Comparing the JSON text takes in all nested maps in one step, so a type built alone may
        // not differ from its entry in the full list.
        EXPECT_EQ(ZVAnyMap::mapToJson(built), ZVAnyMap::mapToJson(infos[i]));
    }
}

TEST(ZentrovaAudioEngineFactory, DescribesTypesByExactName) {
    ZentrovaAudioEngineFactory factory;
    EXPECT_EQ(factory.getEngineTypeDescription("Manual"),
              "Manually-driven renderer where the host pushes and pulls audio blocks explicitly.");
    // A name in the wrong case is treated like an unknown one: the answer is an empty description,
    // not a failure.
    EXPECT_EQ(factory.getEngineTypeDescription("manual"), "");
    EXPECT_EQ(factory.getEngineTypeDescription("Nope"), "");
}

TEST(ZentrovaAudioEngineFactory, BuildsNothingForNamesItDoesNotList) {
    ZentrovaAudioEngineFactory factory;
    // Near misses of the listed names: wrong case, longer names, the empty name, and the
    // "Zentrova.Manual" form that the type information gives as its subtype. createEngine takes
    // the bare type name and answers nullptr for the rest.
    for (const char* name : {"realtime", "ManualGraphRenderer", "WebSocketAudioEngine", "", "Zentrova.Manual"})
        EXPECT_EQ(factory.createEngine("e1", name, {}), nullptr) << name;
}


// The offline engine's file lists are described in words, as its type information always was; the
// keys each file takes are told to strict reading only, never published.
TEST(ZentrovaAudioEngineFactory, TheOfflineFileListsPublishTheirDescriptionOnly) {
    ZentrovaAudioEngineFactory factory;
    const ZVAnyMap configuration = factory.getEngineObjectTypeInfos()[0].get<ZVAnyMap>("configuration");
    for (const char* key : {"inputFiles", "outputFiles"}) {
        SCOPED_TRACE(key);
        const ZVAnyMap entry = configuration.get<ZVAnyMap>(key);
        std::vector<std::string> fields;
        for (const auto& [field, value] : entry)
            fields.push_back(field);
        // Comparing the whole list of fields, rather than asking for single ones, also fails when
        // an additional field gets published.
        EXPECT_EQ(fields, (std::vector<std::string>{"description", "name", "type"}));
        EXPECT_EQ(entry.get<std::string>("type"), "array");
        EXPECT_NE(entry.get<std::string>("description").find("Each entry accepts filePath, codec, numberOfChannels and "
                                                            "sampleRate."),
                  std::string::npos);
        // The keys are looked up by engine type first and then by the name of the file list.
        const ZVAnyMap keys = factory.getEngineEntryKeys("Offline").get<ZVAnyMap>(key);
        std::vector<std::string> taken;
        for (const auto& [name, value] : keys)
            taken.push_back(name);
        EXPECT_EQ(taken, (std::vector<std::string>{"codec", "filePath", "numberOfChannels", "sampleRate"}));
    }
    // A type without such lists gives an empty map.
    EXPECT_TRUE(factory.getEngineEntryKeys("Manual").empty());
}
