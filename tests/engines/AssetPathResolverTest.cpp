/*
 * Checks AssetPathResolver as a mapping of text between aliases such as @output and directories:
 * registration, resolving, and the way back from a directory to its alias. The /data paths are
 * just strings here and need not exist on disk.
 */
#include <zentrova/engines/AssetPathResolver.h>

#include <gtest/gtest.h>

using namespace zentrova;

namespace {

AssetPathResolver makeResolver() {
    AssetPathResolver resolver;
    resolver.registerAlias("system", "/data/system");
    resolver.registerAlias("user", "/data/user/");
    resolver.registerAlias("output", "/data/output");
    return resolver;
}

} // namespace

TEST(AssetPathResolver, ResolvesKnownAliasesAndLeavesEverythingElse) {
    const AssetPathResolver resolver = makeResolver();
    struct Case {
        const char* path;
        const char* expected;
    };
    // resolve reports no error: an unknown alias, a bare "@" or an ordinary path comes back
    // unchanged. The case output/a.wav shows that an alias name counts only after an "@".
    const Case cases[] = {
        {"@output/a.wav", "/data/output/a.wav"},
        {"@output/takes/b.wav", "/data/output/takes/b.wav"},
        {"@output", "/data/output"},
        {"@user/x.wav", "/data/user/x.wav"}, // registered with a trailing "/": one separator only
        {"@nosuch/a.wav", "@nosuch/a.wav"},
        {"@", "@"},
        {"", ""},
        {"output/a.wav", "output/a.wav"},
        {"/abs/a.wav", "/abs/a.wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolver.resolve(c.path), c.expected) << c.path;
}

TEST(AssetPathResolver, RegistersOnlyPlainAliasNames) {
    AssetPathResolver resolver;
    // A refused name is ignored without an exception, so the refusal is seen through hasAlias.
    for (const char* bad : {"", ".", "a.b", "a/b", "a b", "..", "ü"}) {
        resolver.registerAlias(bad, "/x");
        EXPECT_FALSE(resolver.hasAlias(bad)) << bad;
    }
    resolver.registerAlias("Good_alias-2", "/x/");
    EXPECT_EQ(resolver.getAliasPath("Good_alias-2"), "/x");
    EXPECT_FALSE(resolver.getAliasPath("missing").has_value());
    EXPECT_TRUE(resolver.unregisterAlias("Good_alias-2"));
    // The name is already gone, so the second removal answers false.
    EXPECT_FALSE(resolver.unregisterAlias("Good_alias-2"));
}

TEST(AssetPathResolver, RecognisesVirtualPaths) {
    const AssetPathResolver resolver;
    EXPECT_TRUE(resolver.isVirtualPath("@x"));
    EXPECT_TRUE(resolver.isVirtualPath("@"));
    EXPECT_FALSE(resolver.isVirtualPath(""));
    EXPECT_FALSE(resolver.isVirtualPath("a@b"));
}

TEST(AssetPathResolver, MapsPathsBackToTheLongestDirectoryAtASeparator) {
    AssetPathResolver resolver = makeResolver();
    // takes lies inside output, so /data/output/takes/a.wav fits both aliases; the longer
    // directory must win, where output would give @output/takes/a.wav. /data/output2 begins with
    // the same text as output, but the next character is "2" and not a separator, so that path
    // stays as it is.
    resolver.registerAlias("takes", "/data/output/takes");
    EXPECT_EQ(resolver.toAliasedPath("/data/output/takes/a.wav"), "@takes/a.wav");
    EXPECT_EQ(resolver.toAliasedPath("/data/output/b.wav"), "@output/b.wav");
    EXPECT_EQ(resolver.toAliasedPath("/data/output"), "@output");
    EXPECT_EQ(resolver.toAliasedPath("/data/output2/a.wav"), "/data/output2/a.wav");
    EXPECT_EQ(resolver.toAliasedPath("/elsewhere/a.wav"), "/elsewhere/a.wav");
    resolver.clearAliases();
    EXPECT_EQ(resolver.toAliasedPath("/data/output/b.wav"), "/data/output/b.wav");
}
