/*
 * Checks how a URI is cut at its slashes into a resource and a path, how path segments are counted
 * and fetched by index, and which exceptions bad input raises.
 */
#include <zentrova/objects/URIParser.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace zentrova;

TEST(URIParser, SplitsResourcePathAndSegments) {
    const std::string uri = "node1/events/tick";
    EXPECT_EQ(URIParser::getResource(uri), "node1");
    EXPECT_EQ(URIParser::getPath(uri), "events/tick");
    EXPECT_EQ(URIParser::getNumberOfPathSegments(uri), 2);
    EXPECT_EQ(URIParser::getPathSegment(uri, 0), "events");
    EXPECT_EQ(URIParser::getPathSegment(uri, 1), "tick");
}

TEST(URIParser, CountsEmptySegments) {
    struct Case {
        const char* uri;
        int32_t segments;
    };
    // Each slash opens one segment, so "x/a//b" has "a", "" and "b"; only an entirely empty path,
    // as in "a/", counts as 0.
    const Case cases[] = {{"a/", 0}, {"a/b", 1}, {"x/a//b", 3}, {"a//b", 2}, {"/x/", 2}, {"a/b/", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(URIParser::getNumberOfPathSegments(c.uri), c.segments) << c.uri;
    // Index 0 is accepted here although the count for "a/" is 0.
    EXPECT_EQ(URIParser::getPathSegment("a/", 0), "");
    EXPECT_EQ(URIParser::getPathSegment("x/a//b", 1), "");
    EXPECT_EQ(URIParser::getResource("/x"), "");
}

TEST(URIParser, ThrowsForTextWithoutSlashAndForIndexesOutside) {
    try {
        URIParser::getResource("abc");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "URI does not contain resource: abc");
    }
    try {
        URIParser::getNumberOfPathSegments("abc");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "URI does not contain path: abc");
    }
    // The valid indexes of this URI are 0 and 1, so these two lie just outside on either side.
    for (int32_t index : {-1, 2}) {
        try {
            URIParser::getPathSegment("node1/events/tick", index);
            ADD_FAILURE() << index;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "Path segment index out of range: " + std::to_string(index));
        }
    }
}
