/*
 * Checks how a qualified type name is cut into its prefix and type, including names that lack one
 * of them.
 */
#include <zentrova/objects/QualifiedType.h>

#include <gtest/gtest.h>

#include <string>

using namespace zentrova;

TEST(QualifiedType, SplitsAtTheFirstDotOnly) {
    struct Case {
        std::string text, prefix, type;
    };
    // A later dot stays in the type, and a text without a dot is all type.
    const Case cases[] = {
        {"Zentrova.Gain", "Zentrova", "Gain"},
        {"Gain", "", "Gain"},
        {"Ext.Group.Gain", "Ext", "Group.Gain"},
        {".Gain", "", "Gain"},
        {"Zentrova.", "Zentrova", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto [prefix, type] = QualifiedType::split(c.text);
        EXPECT_EQ(prefix, c.prefix) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
    }
}
