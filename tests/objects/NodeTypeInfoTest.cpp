/*
 * Checks how NodeTypeInfo builds its qualified name, lists itself as a map, looks up entries
 * section by section and behaves when moved or copied. The sample record declares a single entry,
 * the property gain, so the same key can be found in one section and missed in the other three. A
 * failed lookup throws a message made of the section, the key and the qualified type name, which
 * ties the lookups to getFQTypeName.
 */
#include <zentrova/objects/NodeTypeInfo.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

using namespace zentrova;

namespace {

NodeTypeInfo gainType() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Gain";
    info.displayName = "Gain";
    info.description = "Scales the signal.";
    // The order matters: the map test reads index 1 and expects the utility category there.
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    info.properties.set("gain", ZVAny(ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)},
                                               {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                                               {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(1.0f)}}));
    return info;
}

} // namespace

TEST(NodeTypeInfo, QualifiesItsTypeAndListsItAsAMap) {
    NodeTypeInfo info = gainType();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.Gain");
    ZVAnyMap map = info.toMap();
    // The exact size makes a field added to or dropped from toMap show up here. The default record
    // below must give the same 10, since empty fields are listed too.
    EXPECT_EQ(map.size(), 10u);
    EXPECT_EQ(map.get<std::string>("fqType"), "Zentrova.Gain");
    EXPECT_EQ(map.get<std::string>("namespace"), "Zentrova");
    EXPECT_EQ(map.get<std::string>("type"), "Gain");
    ZVAnyVector categories = map.get<ZVAnyVector>("categories");
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(ZVAny::convert<std::string>(categories[1]), NODE_CATEGORY_UTILITY);
    EXPECT_TRUE(map.get<ZVAnyMap>("properties").hasKey("gain"));
}

TEST(NodeTypeInfo, ADefaultRecordListsEmptyFieldsAndALoneDot) {
    ZVAnyMap map = NodeTypeInfo().toMap();
    EXPECT_EQ(map.size(), 10u);
    // The dot is put between namespace and type even when both are empty.
    EXPECT_EQ(map.get<std::string>("fqType"), ".");
    EXPECT_EQ(map.get<ZVAnyVector>("categories").size(), 0u);
    for (const char* section : {"configuration", "properties", "actions", "events"})
        EXPECT_TRUE(map.get<ZVAnyMap>(section).empty()) << section;
}

TEST(NodeTypeInfo, LooksUpEntriesPerSectionAndNamesBothWhenMissing) {
    NodeTypeInfo info = gainType();
    ZVAnyMap gain = info.getProperty("gain");
    EXPECT_FLOAT_EQ(gain.get<float>(PROPERTY_FIELD_DEFAULT_VALUE), 1.0f);
    EXPECT_FALSE(gain.get<bool>(PROPERTY_FIELD_READ_ONLY));

    struct Case {
        // A pointer to member lets one loop run three lookups, which therefore have to keep the
        // same signature.
        ZVAnyMap (NodeTypeInfo::*lookup)(const std::string&) const;
        const char* message;
    };
    const Case cases[] = {
        {&NodeTypeInfo::getConfiguration, "[NodeTypeInfo] Configuration key 'gain' not found for node type 'Zentrova.Gain'."},
        {&NodeTypeInfo::getAction, "[NodeTypeInfo] Action key 'gain' not found for node type 'Zentrova.Gain'."},
        {&NodeTypeInfo::getEvent, "[NodeTypeInfo] Event key 'gain' not found for node type 'Zentrova.Gain'."},
    };
    for (const auto& c : cases) {
        try {
            (info.*c.lookup)("gain");
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        info.getProperty("level");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "[NodeTypeInfo] Property key 'level' not found for node type 'Zentrova.Gain'.");
    }
}

TEST(NodeTypeInfo, MovingTakesTheTextsButCopiesTheMaps) {
    NodeTypeInfo source = gainType();
    NodeTypeInfo moved(std::move(source));
    EXPECT_EQ(moved.getFQTypeName(), "Zentrova.Gain");
    // After the move the texts and the category list are empty while properties is still filled,
    // so a moved-from record is partly populated and its maps do not show that it was moved.
    EXPECT_TRUE(source.type.empty());
    EXPECT_TRUE(source.nodeNamespace.empty());
    EXPECT_TRUE(source.categories.empty());
    EXPECT_TRUE(source.properties.hasKey("gain"));

    NodeTypeInfo assigned;
    // Move assignment has to follow the same rule as move construction, with moved now as the
    // source.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.displayName, "Gain");
    EXPECT_TRUE(moved.displayName.empty());
    EXPECT_TRUE(moved.properties.hasKey("gain"));

    NodeTypeInfo copy = assigned;
    copy.properties.erase("gain");
    EXPECT_TRUE(assigned.properties.hasKey("gain")) << "copies are deep";
}
