/*
 * Tests the file-serving helpers of an HTTP server: path handling, Range and multipart header
 * parsing, file reads, file naming, HTTP dates and entity tags. The string helpers are driven by
 * tables of input and expected result, with the input usually printed on failure. The helpers that
 * touch the disk run against real files, directories and symbolic links in a scratch directory,
 * because their results depend on what exists there. The path tests share one fixture that
 * rebuilds its tree for each test.
 */
#include <zentrova/network/http/HttpFileUtils.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zentrova::http {
namespace {

// Normalizing works on the text alone, without looking at the disk. In "/a/./b//c/../d.wav" the
// dot and the empty segment vanish and ".." takes away "c", leaving "/a/b/d.wav". A ".." with
// nothing left to take away is dropped, so a path cannot climb above "/". A backslash is an
// ordinary character here, which makes "a\..\b" a single segment.
TEST(HttpFileUtils, NormalizesPaths) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"a", "/a"},
        {"/a/./b//c/../d.wav", "/a/b/d.wav"},
        {"../../etc/passwd", "/etc/passwd"},
        {"a/b/../../..", "/"},
        {"a\\..\\b", "/a\\..\\b"},
        {"./x/", "/x"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(HttpFileUtils::normalizePath(path), expected) << path;
}

// Builds a root directory with neighbours whose names begin with the same letters, plus links that
// stay inside the root or lead out of it. The files meant to be refused really exist, so a refusal
// shows the location or name check at work and not just a missing file.
class HttpFileUtilsPaths : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(base / "root/a/b");
        std::filesystem::create_directories(base / "root-sibling");
        std::filesystem::create_directories(base / "rootx");
        base.write("root/a/b/d.wav", "d");
        // Exists on purpose: the refusal of this name must come from its two dots, not from its
        // absence.
        base.write("root/my..take.wav", "t");
        base.write("root-sibling/secret", "s");
        base.write("rootx/secret", "s");
        base.write("outside", "o");
        std::filesystem::create_symlink(base / "outside", base / "root/out");
        std::filesystem::create_symlink(base / "root/a/b/d.wav", base / "root/in");
        std::filesystem::create_directory_symlink(base / "root", base / "rootlink");
        // Results come back with links resolved, so the expected prefix has to be canonical too,
        // in case the scratch directory is itself reached through a link.
        root = std::filesystem::canonical(base / "root").string();
    }
    std::string resolve(const std::string& path, const std::string& baseDirectory) {
        return HttpFileUtils::validateAndResolvePath(path, baseDirectory);
    }

    test::ScratchDirectory base;
    std::string root;
};

// A leading slash means the root directory, not the root of the file system, so "/a/b/d.wav" and
// "a/b/d.wav" name the same file. A trailing slash on the root makes no difference, and "/" gives
// the root without one.
TEST_F(HttpFileUtilsPaths, ResolvesInsideTheRoot) {
    EXPECT_EQ(resolve("/a/./b//c/../d.wav", base / "root"), root + "/a/b/d.wav");
    EXPECT_EQ(resolve("a/b/d.wav", base / "root/"), root + "/a/b/d.wav");
    EXPECT_EQ(resolve("/", base / "root"), root);
    // A link that stays inside is followed; a root given through a link works like the root.
    EXPECT_EQ(resolve("in", base / "root"), root + "/a/b/d.wav");
    EXPECT_EQ(resolve("a/b/d.wav", base / "rootlink"), root + "/a/b/d.wav");
    EXPECT_EQ(resolve(base / "outside", ""), std::filesystem::canonical(base / "outside").string());
}

TEST_F(HttpFileUtilsPaths, RefusesWhatLeavesTheRootOrDoesNotExist) {
    // The last entry passes its length, 11, to keep the zero byte and the "x" behind the 9
    // characters of "a/b/d.wav". Without the length the string would end at the zero byte and name
    // a file that exists.
    const std::string refused[] = {
        "out",                        // a link leading out
        "../root-sibling/secret",     // collapsed to /root-sibling/secret below the root: missing
        "missing.wav",
        "my..take.wav",               // two dots inside a name
        std::string("a/b/d.wav\0x", 11),
    };
    for (const std::string& path : refused)
        EXPECT_EQ(resolve(path, base / "root"), "") << path;
    // A sibling whose name begins with the root's name is not inside it.
    std::filesystem::create_directory_symlink(base / "rootx", base / "root/x");
    // The link resolves to rootx/secret, whose full path starts with the text of the root's path.
    // A plain prefix comparison would accept it; the check has to end at a path separator.
    EXPECT_EQ(resolve("x/secret", base / "root"), "");
    EXPECT_EQ(resolve("secret", base / "missing-root"), "");
}

// Range ends are inclusive, so the last offset of 1000 bytes is 999. An end beyond it is cut back
// (990-5000 gives 990 to 999), while a start beyond it makes the range invalid. A suffix counts
// from the end: -100 starts at 1000 - 100 = 900, and one longer than the file starts at 0. Of
// several ranges the first is taken.
TEST(HttpFileUtils, ParsesRangesOfAThousandByteFile) {
    // In the refused rows start and end are fillers, since they are compared for valid ranges
    // only.
    struct Case {
        const char* header;
        bool valid;
        uint64_t start, end;
    };
    const Case cases[] = {
        {"bytes=0-", true, 0, 999},        {"bytes=990-5000", true, 990, 999}, {"bytes=-100", true, 900, 999},
        {"bytes=-5000", true, 0, 999},     {"bytes=-0", false, 0, 0},          {"bytes=0-0", true, 0, 0},
        {"bytes=0-10,20-30", true, 0, 10}, {"bytes= 5- 7", true, 5, 7},        {"bytes=1000-", false, 0, 0},
        {"bytes=5-2", false, 0, 0},        {"bytes=-", false, 0, 0},           {"bytes=x-", false, 0, 0},
        {"items=0-5", false, 0, 0},        {"bytes=", false, 0, 0},            {"bytes=5", false, 0, 0},
        {"Bytes=0-1", false, 0, 0},        {"bytes=0-x", false, 0, 0},         {"bytes=--5", false, 0, 0},
        {"bytes=99999999999999999999-", false, 0, 0},
        {"bytes=0-99999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        const ByteRange range = HttpFileUtils::parseRangeHeader(c.header, 1000);
        EXPECT_EQ(range.valid, c.valid) << c.header;
        if (c.valid) {
            EXPECT_EQ(range.start, c.start) << c.header;
            EXPECT_EQ(range.end, c.end) << c.header;
        }
    }
    // The start is above 2^32 = 4294967296, so offsets squeezed into 32 bits would fail here.
    const ByteRange huge = HttpFileUtils::parseRangeHeader("bytes=5000000000-", 6000000000ull);
    EXPECT_TRUE(huge.valid);
    EXPECT_EQ(huge.end, 5999999999ull);
}

TEST(HttpFileUtils, ReadsFilesAndRanges) {
    test::ScratchDirectory dir;
    const std::string file = dir.write("f", "0123456789");
    const std::string empty = dir.write("e", "");
    std::vector<uint8_t> bytes;
    // The third argument is the largest size accepted: the 10-byte file passes with 10 and fails
    // with 9.
    EXPECT_TRUE(HttpFileUtils::readFile(file, bytes, 10));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    EXPECT_FALSE(HttpFileUtils::readFile(file, bytes, 9));
    EXPECT_FALSE(HttpFileUtils::readFile(empty, bytes, 10));
    EXPECT_FALSE(HttpFileUtils::readFile(dir.path(), bytes, 10));
    // Both ends count, so 3 to 5 yields three bytes. They replace what the vector held from the
    // earlier read instead of being appended.
    EXPECT_TRUE(HttpFileUtils::readFileRange(file, bytes, 3, 5));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "345");
    // The end is cut back to the last offset, 9, leaving two bytes.
    EXPECT_TRUE(HttpFileUtils::readFileRange(file, bytes, 8, 50));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "89");
    EXPECT_FALSE(HttpFileUtils::readFileRange(file, bytes, 5, 3));
    // Offset 10 is one past the last byte, so there is nothing to read and the call fails rather
    // than succeeding with no bytes.
    EXPECT_FALSE(HttpFileUtils::readFileRange(file, bytes, 10, 12));
}

TEST(HttpFileUtils, ExtractsTheBoundary) {
    // An unquoted boundary ends at the semicolon and loses the blanks around it. A quoted one runs
    // to the closing quote, so it may contain a semicolon, or to the end of the value when that
    // quote is missing. The parameter name is matched in lower case.
    const std::pair<std::string, std::string> cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data; boundary=abc; charset=x", "abc"},
        {"multipart/form-data; boundary=\"abc\"", "abc"},
        {"multipart/form-data; boundary=\"a b;c\"; x=y", "a b;c"},
        {"multipart/form-data; boundary=\"abc", "abc"},
        {"multipart/form-data; boundary=  abc  ", "abc"},
        {"multipart/form-data; boundary=", ""},
        {"multipart/form-data", ""},
        {"multipart/form-data; BOUNDARY=abc", ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(HttpFileUtils::extractBoundary(value), expected) << value;
}

TEST(HttpFileUtils, SanitizesFileNames) {
    // What follows the last slash or backslash is kept, then control characters below 0x20 are
    // dropped, while 0x7f and bytes above it stay. The length limit is 255 bytes. The literal is
    // split after \x1f because the "c" that follows is a hex digit and would become part of the
    // escape.
    const std::pair<std::string, std::string> cases[] = {
        {"a.wav", "a.wav"},
        {"../../x.wav", "x.wav"},
        {"C:\\dir\\y.wav", "y.wav"},
        {std::string("a\0b\r\n\x1f" "c\x7f\xc3\xa9", 10), "abc\x7f\xc3\xa9"},
        {"dir/", ""},
        {"..", ".."},
        {std::string(300, 'n'), std::string(255, 'n')},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(HttpFileUtils::sanitizeFilename(name), expected) << name;
}

TEST(HttpFileUtils, FindsAFreeName) {
    test::ScratchDirectory dir;
    EXPECT_EQ(HttpFileUtils::generateUniqueFilename(dir.path(), "a.wav"), "a.wav");
    dir.write("a.wav", "");
    EXPECT_EQ(HttpFileUtils::generateUniqueFilename(dir.path(), "a.wav"), "a_1.wav");
    // A directory takes a name just as a file does.
    std::filesystem::create_directory(dir / "a_1.wav");
    EXPECT_EQ(HttpFileUtils::generateUniqueFilename(dir.path(), "a.wav"), "a_2.wav");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The link itself has to count as taken.
    std::filesystem::create_symlink(dir / "nowhere", dir / "take");
    EXPECT_EQ(HttpFileUtils::generateUniqueFilename(dir.path(), "take"), "take_1");
    dir.write(".env", "");
    // The number goes before the last dot. Here that dot is the first character, so nothing stands
    // before the number.
    EXPECT_EQ(HttpFileUtils::generateUniqueFilename(dir.path(), ".env"), "_1.env");
    dir.write("full", "");
    // Occupies the suffixes up to 9999, where the search gives up instead of going on to 10000.
    for (int n = 1; n <= 9999; ++n)
        dir.write("full_" + std::to_string(n), "");
    EXPECT_EQ(HttpFileUtils::generateUniqueFilename(dir.path(), "full"), "");
}

TEST(HttpFileUtils, OffersAttachmentsUnderSafeNames) {
    // Quotes and backslashes are escaped, and carriage return, line feed and zero byte are
    // removed. A name with non-ASCII bytes gets a second, percent-encoded parameter: the bytes C3
    // A9 become %C3%A9 and the blank becomes %20.
    const std::pair<std::string, std::string> cases[] = {
        {"take.wav", "attachment; filename=\"take.wav\""},
        {"a\"b\\c.wav", "attachment; filename=\"a\\\"b\\\\c.wav\""},
        {std::string("a\r\nb\0c.wav", 10), "attachment; filename=\"abc.wav\""},
        {"caf\xc3\xa9 1.wav", "attachment; filename=\"caf\xc3\xa9 1.wav\"; filename*=UTF-8''caf%C3%A9%201.wav"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(HttpFileUtils::attachmentDisposition(name), expected);
}

TEST(HttpFileUtils, WritesAndReadsHttpDates) {
    // Covers the epoch, a leap day in a century year, and a time beyond 2^31 - 1 = 2147483647
    // seconds.
    const std::pair<int64_t, std::string> dates[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const auto& [seconds, text] : dates) {
        EXPECT_EQ(HttpFileUtils::httpDate(seconds), text);
        // Differs from the expected values, zero included, so a parser that reports success
        // without storing a result is caught.
        int64_t parsed = -1;
        EXPECT_TRUE(HttpFileUtils::parseHttpDate(text, parsed)) << text;
        EXPECT_EQ(parsed, seconds) << text;
    }
    // The two older date forms of HTTP are refused, as are another zone name, a trailing blank, an
    // unknown month, hour 24 and day 0.
    for (const char* text : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                             "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 06 Nox 1994 08:49:37 GMT",
                             "Sun, 6a Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT", "Sun, 00 Nov 1994 08:49:37 GMT"}) {
        // A failed parse must leave the caller's variable as it was.
        int64_t parsed = 7;
        EXPECT_FALSE(HttpFileUtils::parseHttpDate(text, parsed)) << text;
        EXPECT_EQ(parsed, 7) << text;
    }
}

TEST(HttpFileUtils, MatchesEntityTagListsWeakly) {
    // A W/ prefix on a listed tag is disregarded, and blanks or tabs around the commas do not
    // matter. The quotes belong to the tag, so a bare a-1 or one without its closing quote does
    // not match, while a star matches.
    const std::pair<std::string, bool> lists[] = {
        {"\"a-1\"", true},          {"W/\"a-1\"", true},         {"\"b\", \"a-1\"", true},
        {" \"b\" ,\t\"a-1\" ", true}, {"*", true},                   {"\"a-1", false},
        {"\"b\"", false},           {"", false},                   {",,", false},
        {"a-1", false},
    };
    for (const auto& [list, matches] : lists)
        EXPECT_EQ(HttpFileUtils::entityTagListMatches(list, "\"a-1\""), matches) << list;
}

} // namespace
} // namespace zentrova::http
