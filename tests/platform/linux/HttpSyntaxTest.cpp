/*
 * Checks which byte strings pass as HTTP tokens, the form required of header names and methods.
 */
#include <zentrova/platform/linux/HttpSyntax.h>

#include <gtest/gtest.h>

#include <string>

using zentrova::HttpSyntax;

TEST(HttpSyntax, TokensAreNamesAndMethodsWithoutSeparatorsOrZeroBytes) {
    using namespace std::string_literals;
    const struct {
        // A std::string, since "X\0Y"s keeps all three bytes where a C string would end after X.
        std::string text;
        bool token;
    } cases[] = {
        { "Content-Length", true }, { "GET", true }, { "x!#$%&'*+-.^_`|~9", true },
        { "", false }, { "Bad Name", false }, { "a:b", false }, { "a\tb", false },
        { "X\0Y"s, false }, { "\0"s, false }, { "caf\xc3\xa9", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpSyntax::isToken(c.text), c.token) << "case of " << c.text.size() << " bytes: " << c.text;
}
