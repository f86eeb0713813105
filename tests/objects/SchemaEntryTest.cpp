/*
 * Checks lookup and merging in an entry built from a shared map plus its own fields, including an
 * entry that has no shared map.
 */
#include <zentrova/objects/SchemaEntry.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace zentrova;

TEST(SchemaEntry, OwnFieldsHideSharedOnesAndTheWholeEntryHoldsBoth) {
    const auto shared = std::make_shared<const ZVAnyMap>(
        ZVAnyMap{{"type", ZVAny("float")}, {"readOnly", ZVAny(true)}, {"value", ZVAny(1)}});
    // "value" is in both parts, so the own 2 must win over the shared 1; "type" can only come from
    // the shared part.
    const SchemaEntry entry(shared, SchemaFields{{"value", ZVAny(2)}, {"getter", ZVAny("g")}});

    EXPECT_EQ(ZVAny::convert<int>(*entry.find("value")), 2);
    EXPECT_EQ(ZVAny::convert<std::string>(*entry.find("type")), "float");
    EXPECT_EQ(ZVAny::convert<std::string>(*entry.find("getter")), "g");
    // A name in neither part gives a null pointer, so callers must test the result before
    // dereferencing it.
    EXPECT_EQ(entry.find("setter"), nullptr);
    EXPECT_TRUE(entry.hasField("readOnly"));

    const ZVAnyMap whole = entry.toMap();
    EXPECT_EQ(ZVAnyMap::mapToJson(whole), R"({"getter":"g","readOnly":true,"type":"float","value":2})");
    EXPECT_EQ(ZVAnyMap::mapToJson(*shared), R"({"readOnly":true,"type":"float","value":1})")
        << "the shared entry is never changed";
}

TEST(SchemaEntry, WorksWithoutASharedPart) {
    const SchemaEntry empty;
    EXPECT_EQ(empty.find("name"), nullptr);
    EXPECT_TRUE(empty.toMap().empty());

    const SchemaEntry own(nullptr, SchemaFields{{"name", ZVAny("n")}});
    EXPECT_EQ(ZVAnyMap::mapToJson(own.toMap()), R"({"name":"n"})");
}
