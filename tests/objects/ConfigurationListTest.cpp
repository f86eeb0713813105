/*
 * Checks that configuration entries are stored as given, that the list of values is derived from
 * them, and that a value can be set only under a name already added.
 */
#include <zentrova/objects/ConfigurationList.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zentrova;

TEST(ConfigurationList, KeepsEntriesWholeAndListsOnlyTheValuesThatExist) {
    ConfigurationList list;
    list.addConfiguration("rate", ZVAnyMap{{CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
                                           {CONFIGURATION_FIELD_VALUE, ZVAny(48000)}});
    // With a type but no value, "label" counts among the two entries but not among the values
    // until setConfigurationValue gives it one.
    list.addConfiguration("label", ZVAnyMap{{CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_STRING)}});

    ZVAnyMap entries = list.getConfigurations();
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries.get<ZVAnyMap>("rate").hasKey(CONFIGURATION_FIELD_NAME)) << "no name is added";

    ZVAnyMap values = list.getConfigurationValues();
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(values.get<int>("rate"), 48000);

    list.setConfigurationValue("label", ZVAny("main"));
    EXPECT_EQ(list.getConfigurationValues().get<std::string>("label"), "main");
}

TEST(ConfigurationList, SettingAnUnknownNameThrows) {
    ConfigurationList list;
    try {
        // Setting a value does not create an entry, so a mistyped name is reported.
        list.setConfigurationValue("missing", ZVAny(1));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Configuration key not found: missing");
    }
}
