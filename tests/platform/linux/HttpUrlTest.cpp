/*
 * Checks how URLs are split into the parts a request needs, which texts are refused, and how a
 * redirect's location is resolved against the URL it came from. Results are compared exactly, so
 * lower-casing and default ports are part of what is expected.
 */
#include <zentrova/platform/linux/HttpUrl.h>

#include <gtest/gtest.h>

using namespace zentrova;

TEST(HttpUrl, TakesAbsoluteHttpAndHttpsUrlsApart) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* target;
        const char* hostHeader;
    };
    // The fragment and the user:pw part appear in no result. The host header names the port only
    // when it is not the scheme's default: 8443 is shown, 443 is not. An IPv6 host loses its
    // brackets in `host` and regains them in the header.
    const Case cases[] = {
        {"http://example.com", "http", "example.com", 80, "/", "example.com"},
        {"HTTPS://Radio.Example.com:8443/live.mp3?x=1#frag", "https", "radio.example.com", 8443, "/live.mp3?x=1",
         "radio.example.com:8443"},
        {"http://user:pw@127.0.0.1:8000/s", "http", "127.0.0.1", 8000, "/s", "127.0.0.1:8000"},
        {"http://[::1]:9000/a", "http", "::1", 9000, "/a", "[::1]:9000"},
        {"https://h?q", "https", "h", 443, "/?q", "h"},
    };
    for (const auto& c : cases) {
        auto url = HttpUrl::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
        EXPECT_EQ(url->hostHeader(), c.hostHeader) << c.text;
    }
}

TEST(HttpUrl, RefusesWhatIsNotAnHttpUrlOrCouldChangeTheRequest) {
    // Ports 0 and 65536 lie just outside the valid range. A space or line break let through could
    // end the request line early or add a header.
    for (const char* text : {"", "example.com/x", "ftp://example.com/x", "file:///etc/passwd", "http://", "http://:80/",
                             "http://host:0/", "http://host:65536/", "http://host:8x/", "http://ho st/",
                             "http://host/a b", "http://host/a\r\nX-Evil: 1", "http://[::1/", "http://ho\"st/"}) {
        EXPECT_FALSE(HttpUrl::parse(text)) << text;
    }
}

TEST(HttpUrl, ResolvesRedirectLocations) {
    const auto base = *HttpUrl::parse("https://a.example:444/dir/sub/file?q=1");
    struct Case {
        const char* reference;
        const char* expected;
    };
    // Relative paths start from /dir/sub/, without the file name: "../up/./x" climbs to /dir/ and
    // gives /dir/up/x. Surplus ".." steps stop at the root, and "?only" replaces just the query.
    const Case cases[] = {
        {"http://b.example/x", "http://b.example/x"},
        {"//c.example/y", "https://c.example/y"},
        {"/abs?z", "https://a.example:444/abs?z"},
        {"rel", "https://a.example:444/dir/sub/rel"},
        {"../up/./x", "https://a.example:444/dir/up/x"},
        {"../../../../top", "https://a.example:444/top"},
        {"?only", "https://a.example:444/dir/sub/file?only"},
    };
    for (const auto& c : cases) {
        auto url = HttpUrl::resolve(base, c.reference);
        ASSERT_TRUE(url) << c.reference;
        EXPECT_EQ(url->toString(), c.expected) << c.reference;
    }
    EXPECT_FALSE(HttpUrl::resolve(base, "ftp://x/y"));
    EXPECT_FALSE(HttpUrl::resolve(base, "javascript://x"));
    EXPECT_FALSE(HttpUrl::resolve(base, "/a\x01"));
}
