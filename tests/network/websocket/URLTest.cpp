/*
 * Drives URL::parse with one table of inputs used by two tests: one compares all six parts with
 * hand-written values, the other compares four of them with a regular expression. A new row
 * therefore has to satisfy both. Inputs that must throw are kept out of the table and have their
 * own test, and the last test fixes the printed form.
 */
#include <zentrova/network/websocket/URL.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zentrova::websocket {
namespace {

struct UrlCase {
    std::string text;
    // An empty string stands for a part that is absent as well as one that is present but empty:
    // "#" expects the same six values as "".
    std::string scheme, host, port, path, query, fragment;
};

// A colon splits off a port only when digits follow it to the end of the authority: "h:99999"
// gives port 99999 with no range check, while "h:8a" and "host:" stay whole in the host.
const UrlCase kCases[] = {
    {"wss://192.168.1.20:8443/control?room=7#top", "wss", "192.168.1.20", "8443", "/control", "room=7", "top"},
    {"ws://localhost:12345", "ws", "localhost", "12345", "", "", ""},
    {"ws://host:/x", "ws", "host:", "", "/x", "", ""},
    {"ws://[::1]/x", "ws", "[::1]", "", "/x", "", ""},
    {"ws://[::1]:80/x", "ws", "[::1]", "80", "/x", "", ""},
    {"ws://[fe80::1]", "ws", "[fe80::1]", "", "", "", ""},
    {"ws://h:99999", "ws", "h", "99999", "", "", ""},
    {"ws://h:8a", "ws", "h:8a", "", "", "", ""},
    {"ws://user:pw@h:1/p", "ws", "user:pw@h", "1", "/p", "", ""},
    {"mailto:someone@x/y?z", "mailto", "", "", "someone@x/y", "z", ""},
    {"/only/a/path", "", "", "", "/only/a/path", "", ""},
    {"host:8080", "host", "", "", "8080", "", ""},
    {"//h:1", "", "h", "1", "", "", ""},
    {":x", "", "", "", ":x", "", ""},
    {"a/b:c", "", "", "", "a/b:c", "", ""},
    {"?q#f", "", "", "", "", "q", "f"},
    {"ws://h?a?b#c#d?e", "ws", "h", "", "", "a?b", "c#d?e"},
    {"WS://H/%41", "WS", "H", "", "/%41", "", ""},
    {"ws://h/a\r\nb?q\rx", "ws", "h", "", "/a\r\nb", "q\rx", ""},
    {"ws:///x", "ws", "", "", "/x", "", ""},
    {"", "", "", "", "", "", ""},
    {"#", "", "", "", "", "", ""},
};

TEST(URL, SplitsIntoSixComponents) {
    for (const auto& c : kCases) {
        const URL url = URL::parse(c.text);
        EXPECT_EQ(url.getScheme(), c.scheme) << c.text;
        EXPECT_EQ(url.getHost(), c.host) << c.text;
        EXPECT_EQ(url.getPort(), c.port) << c.text;
        EXPECT_EQ(url.getPath(), c.path) << c.text;
        EXPECT_EQ(url.getQuery(), c.query) << c.text;
        EXPECT_EQ(url.getFragment(), c.fragment) << c.text;
    }
}

TEST(URL, RefusesALineBreakInTheFragment) {
    // Only the fragment refuses line breaks; the table has a row that keeps them in path and
    // query.
    for (const std::string text : {"ws://h/p#a\nb", "ws://h/p#\r", "#\n", "x?y#z\r\n"}) {
        try {
            URL::parse(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid URL format: " + text);
        }
    }
}

// The generic URI expression is the definition the scan follows; the fuzzing target compares the two
// on arbitrary input, this keeps the documented cases honest in every build.
TEST(URL, AgreesWithTheGenericUriExpression) {
    // The dot matches neither \r nor \n, so a line break after the # makes the whole match fail.
    const std::regex expression("^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?");
    for (const auto& c : kCases) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(c.text, m, expression)) << c.text;
        const URL url = URL::parse(c.text);
        // Host and port are not compared, because group 4 holds the authority undivided. A group
        // that took no part yields an empty string.
        EXPECT_EQ(url.getScheme(), m[2].str());
        EXPECT_EQ(url.getPath(), m[5].str());
        EXPECT_EQ(url.getQuery(), m[7].str());
        EXPECT_EQ(url.getFragment(), m[9].str());
    }
}

TEST(URL, PrintsOneLabelledLinePerComponent) {
    std::ostringstream out;
    out << URL::parse("wss://h:1/p?q#f");
    EXPECT_EQ(out.str(), "Scheme: 'wss'\nHost: 'h'\nPort: '1'\nPath: '/p'\nQuery: 'q'\nFragment: 'f'\n");
    std::ostringstream empty;
    empty << URL();
    EXPECT_EQ(empty.str(), "Scheme: ''\nHost: ''\nPort: ''\nPath: ''\nQuery: ''\nFragment: ''\n");
}

} // namespace
} // namespace zentrova::websocket
