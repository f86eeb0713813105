/*
 * Runs templates and request targets through RoutePattern to fix how a template becomes a regular
 * expression and how a match fills the parameter map. One table covers the translated text alone;
 * a second builds a route for each row and matches one target against it. The remaining tests
 * cover constructor errors and the target length limit. Parameter values come out percent-decoded,
 * and a failed match must leave the caller's map as it was.
 */
#include <zentrova/network/http/RoutePattern.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::http {
namespace {

using Params = std::map<std::string, std::string>;

struct TemplateCase {
    std::string templateText;
    std::string expression;
    std::vector<std::string> names;
};

// A placeholder ends at the first closing brace. In {n:[0-9]{2}} that is the brace after the 2, so
// the group holds [0-9]{2 and the last brace follows it as literal text, giving ([0-9]{2)}. A star
// becomes .* without a group and so adds no name.
const TemplateCase kTemplateCases[] = {
    {"/health", "/health", {}},
    {"/assets/{type:system|user|output}/{filepath:.+}", "/assets/(system|user|output)/(.+)", {"type", "filepath"}},
    {"/items/{id}", "/items/([^/]+)", {"id"}},
    {"/files/*/{name}", "/files/.*/([^/]+)", {"name"}},
    {"/docs.d/*", "/docs\\.d/.*", {}},
    {"/$()+.?[]\\^|-_}", "/\\$\\(\\)\\+\\.\\?\\[\\]\\\\\\^\\|-_}", {}},
    {"/a/{x:}", "/a/()", {"x"}},
    {"{n:[0-9]{2}}", "([0-9]{2)}", {"n"}},
    {"", "", {}},
};

TEST(RoutePattern, TurnsTemplatesIntoExpressions) {
    for (const auto& c : kTemplateCases) {
        const auto [expression, names] = RoutePattern::templateToRegex(c.templateText);
        EXPECT_EQ(expression, c.expression) << c.templateText;
        EXPECT_EQ(names, c.names) << c.templateText;
    }
    const RoutePattern route("/items/{id}");
    EXPECT_EQ(route.pattern, "/items/{id}");
    EXPECT_EQ(route.paramNames, std::vector<std::string>{"id"});
}

TEST(RoutePattern, RefusesMalformedTemplatesWithTheirText) {
    // The trailing space marks the messages that are compared as a prefix; the loop below tests
    // for it.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/{b", "Unclosed parameter placeholder in route pattern: /a/{b"},
        {"/a/{}", "Empty parameter name in route pattern: /a/{}"},
        {"/a/{:x}", "Empty parameter name in route pattern: /a/{:x}"},
        {"/a/{x:[}", "Invalid route pattern: /a/{x:[} - "},
        {"/a/{x:(}", "Invalid route pattern: /a/{x:(} - "},
    };
    for (const auto& [templateText, message] : cases) {
        try {
            RoutePattern route(templateText);
            ADD_FAILURE() << templateText << " was accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.substr(0, message.size()), message) << templateText;
            // The library's own description follows the dash.
            if (message.back() == ' ') {
                EXPECT_GT(what.size(), message.size()) << templateText;
            } else {
                EXPECT_EQ(what, message);
            }
        }
    }
}

struct MatchCase {
    std::string templateText;
    std::string target;
    std::optional<Params> params; // nullopt: no match
};

// Must be defined before kMatchCases: both are initialized at run time in the order written, and
// the table copies this string.
const std::string kAssets = "/assets/{type:system|user|output}/{filepath:.+}";

// Values are bound by group number, counting groups inside a placeholder's own expression. For
// /xz/q the groups are xz, x and q, so b, the second name, receives x. With a repeated name the
// later group wins. A plus becomes a space, and a percent sign is kept when the two characters
// after it do not parse as a hexadecimal number: %0x1 stays, while %+5a gives byte 5 and then a.
const MatchCase kMatchCases[] = {
    {"/health", "/health", Params{}},
    {"/health", "/health?x=1", std::nullopt},
    {"/health", "/healthy", std::nullopt},
    {"/health", "x/health", std::nullopt},
    {kAssets, "/assets/user/a%20b+c.wav?v=2", Params{{"type", "user"}, {"filepath", "a b c.wav?v=2"}}},
    {kAssets, "/assets/system/dir/x.wav", Params{{"type", "system"}, {"filepath", "dir/x.wav"}}},
    {kAssets, "/assets/other/x", std::nullopt},
    {kAssets, "/assets/user/", std::nullopt},
    {"/items/{id}", "/items/42", Params{{"id", "42"}}},
    {"/items/{id}", "/items/4/2", std::nullopt},
    {"/items/{id}", "/items/", std::nullopt},
    {"/files/*/{name}", "/files/a/b/c", Params{{"name", "c"}}},
    {"/a/{x}/{x}", "/a/1/2", Params{{"x", "2"}}},
    {"/{a:(x|y)z}/{b}", "/xz/q", Params{{"a", "xz"}, {"b", "x"}}},
    {"/{a:(x)?z}/{b}", "/z/q", Params{{"a", "z"}, {"b", ""}}},
    {"/v/{x}", "/v/%4", Params{{"x", "%4"}}},
    {"/v/{x}", "/v/%zz", Params{{"x", "%zz"}}},
    {"/v/{x}", "/v/%", Params{{"x", "%"}}},
    {"/v/{x}", "/v/%41%42", Params{{"x", "AB"}}},
    {"/v/{x}", "/v/%-1", Params{{"x", "\xFF"}}},
    {"/v/{x}", "/v/%+5a", Params{{"x", "\x05" "a"}}},
    {"/v/{x}", "/v/% 5", Params{{"x", "\x05"}}},
    {"/v/{x}", "/v/%0x1", Params{{"x", "%0x1"}}},
    {"/v/{x}", "/v/%00", Params{{"x", std::string(1, '\0')}}},
    {"/v/{x}", "/v/a+%2B", Params{{"x", "a +"}}},
};

TEST(RoutePattern, MatchesWholeTargetsAndDecodesParameters) {
    for (const auto& c : kMatchCases) {
        const RoutePattern route(c.templateText);
        // The stale entry shows both outcomes: a match has to clear it, even for a route without
        // parameters, and a mismatch has to keep it.
        Params params = {{"stale", "1"}};
        const bool matched = route.match(c.target, params);
        EXPECT_EQ(matched, c.params.has_value()) << c.templateText << " / " << c.target;
        if (c.params) {
            EXPECT_EQ(params, *c.params) << c.templateText << " / " << c.target;
        } else {
            EXPECT_EQ(params, (Params{{"stale", "1"}})) << c.templateText << " / " << c.target;
        }
    }
}

TEST(RoutePattern, LongTargetsNeverMatchAndNeverExhaustTheStack) {
    const RoutePattern route(kAssets);
    Params params;
    const std::string prefix = "/assets/user/";
    // The prefix counts towards the limit, so with its 13 bytes the target is exactly
    // kMaxTargetLength long and one more byte is refused.
    const std::string atLimit = prefix + std::string(RoutePattern::kMaxTargetLength - prefix.size(), 'a');
    EXPECT_TRUE(route.match(atLimit, params));
    EXPECT_EQ(params["filepath"].size(), RoutePattern::kMaxTargetLength - prefix.size());
    EXPECT_FALSE(route.match(atLimit + "a", params));
    EXPECT_FALSE(route.match(prefix + std::string(1 << 20, 'a'), params));
}

} // namespace
} // namespace zentrova::http
