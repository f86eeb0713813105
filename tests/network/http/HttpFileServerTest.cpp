/*
 * Runs HttpFileServer::serveFile against real files in a scratch directory, handing it a built
 * request instead of going through a socket. The fixture lays out a few small files and sets tight
 * limits; a test adjusts the config and then calls get(), which passes it on as it stands at that
 * moment. A body may sit in the response or behind its bodySource, so the helpers turn either kind
 * into text before contents are compared.
 */
#include <zentrova/network/http/HttpFileServer.h>

#include <zentrova/network/http/HttpFileUtils.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace zentrova::http {
namespace {

// The body as the session sends it: whole, or read from the response's source.
std::string bodyText(const HttpResponse& r) {
    if (!r.bodySource)
        return std::string(r.body.begin(), r.body.end());
    // Offset 0 is the first byte of what is sent, not of the file: for a 206 that starts at byte
    // 900 of 1000, the source is 100 long and this reads bytes 900 to 999.
    std::string text(r.bodySource->length, '\0');
    if (!r.bodySource->read(0, reinterpret_cast<uint8_t*>(text.data()), text.size()))
        return "<unreadable>";
    return text;
}

// Repeats the alphabet, so that a byte tells its position within a cycle of 26: offset 900 holds
// 'q', as 900 % 26 is 16. A slice taken from the wrong place therefore differs, unless it is off
// by a multiple of 26.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// The chunks of a chunked body, as the session cuts its source into them.
std::vector<std::string> drain(const HttpResponse& response) {
    std::vector<std::string> chunks;
    // A chunkSize of 0 marks a source that goes out with a known length. Returning here also keeps
    // the loop below from stepping by 0 and never ending.
    if (!response.bodySource || response.bodySource->chunkSize == 0)
        return chunks;
    const std::string body = bodyText(response);
    for (std::size_t at = 0; at < body.size(); at += response.bodySource->chunkSize)
        chunks.push_back(body.substr(at, response.bodySource->chunkSize));
    return chunks;
}

// GoogleTest builds a new fixture object for each test, so a config changed in one does not carry
// over to the next, and SetUp writes the files again.
class HttpFileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.rootDirectory = dir.path();
        // Exactly the size of thousand.bin, which is thus still sent whole; a test that wants
        // chunks lowers this limit.
        config.maxFileSize = 1000;
        config.chunkSize = 8;
        dir.write("thousand.bin", pattern(1000));
        dir.write("take.wav", "RIFFdata");
        dir.write("notes.txt", "hello");
        dir.write("empty.wav", "");
        dir.write("big.wav", pattern(20));
        std::filesystem::create_directories(dir / "sub/a/b");
        dir.write("sub/a/b/d.wav", "deep");
    }

    // Sends one request through serveFile and returns the response it filled in. The boolean
    // result goes to served when a pointer is given; callers preset the opposite of what they
    // expect, so the check cannot pass on the initial value.
    HttpResponse get(const std::string& path, const std::map<std::string, std::string>& headers = {},
                     const std::string& method = "GET", bool* served = nullptr) {
        HttpRequest request;
        request.method = method;
        request.path = path;
        for (const auto& [name, value] : headers)
            request.headers[name] = value;
        HttpResponse response;
        const bool result = HttpFileServer::serveFile(request, path, config, response);
        if (served)
            *served = result;
        return response;
    }

    test::ScratchDirectory dir;
    HttpFileServer::Config config;
};

TEST_F(HttpFileServerTest, ServesACompleteFile) {
    bool served = false;
    const HttpResponse r = get("/take.wav", {}, "GET", &served);
    EXPECT_TRUE(served);
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(bodyText(r), "RIFFdata");
    EXPECT_EQ(r.headers.at("Content-Type"), "audio/wav");
    EXPECT_EQ(r.headers.at("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.headers.at("Cache-Control"), "no-cache");
    EXPECT_EQ(r.headers.at("Content-Disposition"), "attachment; filename=\"take.wav\"");
    const HttpResponse text = get("/notes.txt");
    EXPECT_EQ(bodyText(text), "hello");
    EXPECT_EQ(text.headers.count("Content-Disposition"), 0u);
    // The path has to be tidied before it is opened: there is no directory c under sub/a/b, so the
    // file system would fail on "c/.." if it were asked to walk it.
    EXPECT_EQ(bodyText(get("/sub/a/./b//c/../d.wav")), "deep");
}

TEST_F(HttpFileServerTest, HeadGivesTheHeadersOnly) {
    const HttpResponse r = get("/big.wav", {}, "HEAD");
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.chunkProvider);
    EXPECT_FALSE(r.bodySource);
    // HEAD reports the 20 bytes of the file although the response holds no body, source or chunk
    // provider.
    EXPECT_EQ(r.headers.at("Content-Length"), "20");
    EXPECT_EQ(r.headers.count("Transfer-Encoding"), 0u);
    EXPECT_EQ(r.headers.count("Content-Disposition"), 0u);
}

TEST_F(HttpFileServerTest, AnswersRanges) {
    // An end past the file is cut to its last byte, so 990-5000 becomes 990-999. A suffix counts
    // back from the end: -100 starts at 1000 - 100 = 900, and -5000, longer than the file, starts
    // at 0. Each of these ranges ends at byte 999, which the size check in the loop relies on.
    const std::pair<const char*, const char*> satisfiable[] = {
        {"bytes=0-", "bytes 0-999/1000"},      {"bytes=990-5000", "bytes 990-999/1000"},
        {"bytes=-100", "bytes 900-999/1000"},  {"bytes=-5000", "bytes 0-999/1000"},
    };
    const std::string content = pattern(1000);
    for (const auto& [header, contentRange] : satisfiable) {
        bool served = false;
        const HttpResponse r = get("/thousand.bin", {{"range", header}}, "GET", &served);
        EXPECT_TRUE(served);
        EXPECT_EQ(r.statusCode, 206) << header;
        EXPECT_EQ(r.statusMessage, "Partial Content");
        EXPECT_EQ(r.headers.at("Content-Range"), contentRange) << header;
        EXPECT_EQ(r.headers.count("Content-Disposition"), 0u);
        const std::string range = contentRange;
        // Skips the six characters of "bytes "; stoull then stops at the dash, so "bytes
        // 900-999/1000" gives 900.
        const auto start = std::stoull(range.substr(6));
        const std::string body = bodyText(r);
        EXPECT_EQ(body, content.substr(start, body.size())) << header;
        EXPECT_EQ(start + body.size(), 1000u) << header;
    }
    // None of these selects a byte: 1000 is one past the last offset, 5-2 runs backwards, -0 asks
    // for the last zero bytes, and the rest lack a number or use another unit. They get 416, not a
    // fallback to the whole file.
    for (const char* header : {"bytes=1000-", "bytes=5-2", "bytes=-", "bytes=x-", "items=0-5", "bytes=-0"}) {
        bool served = true;
        const HttpResponse r = get("/thousand.bin", {{"Range", header}}, "GET", &served);
        EXPECT_FALSE(served);
        EXPECT_EQ(r.statusCode, 416) << header;
        EXPECT_EQ(r.headers.at("Content-Range"), "bytes */1000");
        EXPECT_EQ(bodyText(r), "416 Range Not Satisfiable");
    }
}

// A range is read from the file as it is sent, so it needs no cut to fit in memory: a range longer
// than maxFileSize is answered whole.
TEST_F(HttpFileServerTest, ARangeLongerThanMaxFileSizeIsAnsweredWhole) {
    config.maxFileSize = 300;
    const HttpResponse r = get("/thousand.bin", {{"Range", "bytes=100-"}});
    EXPECT_EQ(r.statusCode, 206);
    ASSERT_TRUE(r.bodySource);
    // A chunkSize of 0 means the 900 bytes go out under a Content-Length, though they exceed the
    // limit of 300 that would make a whole file chunked.
    EXPECT_EQ(r.bodySource->chunkSize, 0u);
    EXPECT_EQ(r.headers.at("Content-Range"), "bytes 100-999/1000");
    EXPECT_EQ(bodyText(r), pattern(1000).substr(100));
    EXPECT_NE(r.toHeaderString().find("\r\nContent-Length: 900\r\n"), std::string::npos);
}

TEST_F(HttpFileServerTest, IgnoresRangesWhenTheyAreOff) {
    // With ranges off the header is ignored rather than refused: the client gets 200 and all 1000
    // bytes.
    config.enableRangeRequests = false;
    const HttpResponse r = get("/thousand.bin", {{"Range", "bytes=0-1"}});
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(bodyText(r).size(), 1000u);
    EXPECT_EQ(r.headers.at("Accept-Ranges"), "none");
}

TEST_F(HttpFileServerTest, StreamsFilesAboveTheLimitInChunks) {
    config.maxFileSize = 19;
    const HttpResponse r = get("/big.wav");
    EXPECT_EQ(r.statusCode, 200);
    ASSERT_TRUE(r.bodySource);
    EXPECT_EQ(r.headers.at("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.headers.at("Content-Disposition"), "attachment; filename=\"big.wav\"");
    // A chunked message must not carry a Content-Length, so the rendered header block is searched,
    // not just the header map.
    EXPECT_EQ(r.toHeaderString().find("Content-Length"), std::string::npos);
    const std::string content = pattern(20);
    EXPECT_EQ(drain(r), (std::vector<std::string>{content.substr(0, 8), content.substr(8, 8), content.substr(16)}));
    // Exactly at the limit: complete.
    config.maxFileSize = 20;
    EXPECT_EQ(get("/big.wav").bodySource->chunkSize, 0u);
    EXPECT_EQ(bodyText(get("/big.wav")).size(), 20u);
    // A size that is a multiple of the chunk size ends with its last full chunk.
    config.maxFileSize = 10;
    config.chunkSize = 10;
    EXPECT_EQ(drain(get("/big.wav")).size(), 2u);
}

TEST_F(HttpFileServerTest, AFileCutShortWhileItIsSentCannotBeReadToItsEnd) {
    config.maxFileSize = 10;
    const HttpResponse r = get("/big.wav");
    ASSERT_TRUE(r.bodySource);
    uint8_t piece[10];
    EXPECT_TRUE(r.bodySource->read(0, piece, 10));
    // The source reads on demand, so it meets the file as it is now. After the cut only bytes 10
    // to 14 are left of the 10 asked for at offset 10, and read() must report failure rather than
    // pass on a short piece.
    std::filesystem::resize_file(dir / "big.wav", 15);
    EXPECT_FALSE(r.bodySource->read(10, piece, 10));
}

TEST_F(HttpFileServerTest, RefusesLargeFilesWithoutChunks) {
    config.maxFileSize = 10;
    // A chunk size of 0 rules out streaming, so a file of 20 bytes over a limit of 10 cannot be
    // sent whole.
    config.chunkSize = 0;
    bool served = true;
    const HttpResponse r = get("/big.wav", {}, "GET", &served);
    EXPECT_FALSE(served);
    EXPECT_EQ(r.statusCode, 413);
    EXPECT_EQ(r.headers.at("Accept-Ranges"), "bytes");
}

TEST_F(HttpFileServerTest, AnswersErrors) {
    // An empty file, a missing one, a path that climbs above the root and a path that goes on
    // below a regular file share the same 404 status.
    for (const char* path : {"/empty.wav", "/missing.wav", "/../../etc/passwd", "/sub/a/b/d.wav/x"}) {
        bool served = true;
        const HttpResponse r = get(path, {}, "GET", &served);
        EXPECT_FALSE(served);
        EXPECT_EQ(r.statusCode, 404) << path;
    }
    const HttpResponse directory = get("/sub");
    EXPECT_EQ(directory.statusCode, 403);
    EXPECT_EQ(bodyText(directory), "403 Forbidden - Directory access not allowed");
    config.indexFile = "d.wav";
    EXPECT_EQ(bodyText(get("/sub/a/b")), "deep");
    // Once an index file is configured, a directory without it answers 404 instead of the 403 seen
    // above: sub/a holds only the directory b.
    EXPECT_EQ(get("/sub/a").statusCode, 404);
}

TEST_F(HttpFileServerTest, AttachmentNamesComeFromTheResolvedFile) {
    std::filesystem::create_symlink(dir / "take.wav", dir / "alias.txt");
    std::filesystem::create_symlink(dir / "notes.txt", dir / "alias.wav");
    // The link's target decides, not the name asked for: alias.txt leads to a .wav and is offered
    // as take.wav, while alias.wav leads to a text file and gets no download name.
    EXPECT_EQ(get("/alias.txt").headers.at("Content-Disposition"), "attachment; filename=\"take.wav\"");
    EXPECT_EQ(get("/alias.wav").headers.count("Content-Disposition"), 0u);
}

// Whatever form the file goes out in, a cache may keep it only to ask again before each use, and
// can ask with the file's validators.
TEST_F(HttpFileServerTest, EveryAnswerWithTheFileCarriesItsValidatorsAndAsksForRevalidation) {
    config.maxFileSize = 10; // big.wav goes chunked
    struct stat info {};
    ASSERT_EQ(::stat((dir / "big.wav").c_str(), &info), 0);
    const std::string lastModified = HttpFileUtils::httpDate(info.st_mtim.tv_sec);
    // operator[] gives an empty string when the header is missing, so the next check reports it
    // instead of at() throwing.
    const std::string tag = get("/big.wav").headers["ETag"];
    EXPECT_EQ(tag.size() > 2 && tag.front() == '"' && tag.back() == '"', true) << tag;
    for (const bool privateAnswers : {false, true}) {
        config.privateAnswers = privateAnswers;
        const std::pair<std::string, std::map<std::string, std::string>> requests[] = {
            {"GET", {}}, {"HEAD", {}}, {"GET", {{"Range", "bytes=2-5"}}}};
        for (const auto& [method, headers] : requests) {
            const HttpResponse r = get("/big.wav", headers, method);
            EXPECT_EQ(r.headers.at("Cache-Control"), privateAnswers ? "private, no-cache" : "no-cache") << method;
            // The tag stands for the version of the file, not for the bytes sent, so HEAD and a
            // range of four bytes carry the same one.
            EXPECT_EQ(r.headers.at("ETag"), tag) << method;
            EXPECT_EQ(r.headers.at("Last-Modified"), lastModified) << method;
        }
    }
    // Error answers are not the file.
    const HttpResponse refused = get("/big.wav", {{"Range", "bytes=50-"}});
    EXPECT_EQ(refused.statusCode, 416);
    EXPECT_EQ(refused.headers.count("ETag"), 0u);
}

TEST_F(HttpFileServerTest, ConditionalRequestsForTheCurrentFileAreAnsweredNotModified) {
    const HttpResponse first = get("/take.wav");
    const std::string tag = first.headers.at("ETag");
    const std::string modified = first.headers.at("Last-Modified");
    int64_t modifiedSeconds = 0;
    ASSERT_TRUE(HttpFileUtils::parseHttpDate(modified, modifiedSeconds));
    const std::string earlier = HttpFileUtils::httpDate(modifiedSeconds - 1);
    const std::string later = HttpFileUtils::httpDate(modifiedSeconds + 3600);
    // If-None-Match, when present, outranks If-Modified-Since: a foreign tag gives 200 even beside
    // a date that alone would give 304. The tag is also settled before Range, so a match gives 304
    // and only a foreign tag lets the 206 through. A date that cannot be parsed, such as
    // "yesterday", counts as absent.
    const std::tuple<std::string, std::map<std::string, std::string>, int> cases[] = {
        {"GET", {{"If-None-Match", tag}}, 304},
        {"GET", {{"if-none-match", "W/" + tag}}, 304},
        {"GET", {{"If-None-Match", "\"other\", " + tag}}, 304},
        {"GET", {{"If-None-Match", "*"}}, 304},
        {"HEAD", {{"If-None-Match", tag}}, 304},
        {"GET", {{"If-None-Match", tag}, {"Range", "bytes=0-1"}}, 304},
        {"GET", {{"If-Modified-Since", modified}}, 304},
        {"GET", {{"If-Modified-Since", later}}, 304},
        {"GET", {{"If-None-Match", "\"other\""}}, 200},
        {"GET", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
        {"GET", {{"If-Modified-Since", earlier}}, 200},
        {"GET", {{"If-Modified-Since", "yesterday"}}, 200},
        {"GET", {{"If-None-Match", "\"other\""}, {"Range", "bytes=0-1"}}, 206},
    };
    for (const auto& [method, headers, status] : cases) {
        bool served = false;
        const HttpResponse r = get("/take.wav", headers, method, &served);
        // Relies on at least one header in each case. The map sorts its keys, so a case with two
        // headers is labelled by the alphabetically first.
        const std::string label = method + " " + headers.begin()->first + ": " + headers.begin()->second;
        EXPECT_TRUE(served) << label;
        EXPECT_EQ(r.statusCode, status) << label;
        if (status != 304)
            continue;
        EXPECT_EQ(r.statusMessage, "Not Modified");
        EXPECT_TRUE(r.body.empty()) << label;
        EXPECT_FALSE(r.bodySource) << label;
        EXPECT_EQ(r.headers.at("ETag"), tag);
        EXPECT_EQ(r.headers.at("Last-Modified"), modified);
        EXPECT_EQ(r.headers.at("Cache-Control"), "no-cache");
        EXPECT_EQ(r.headers.count("Content-Length"), 0u);
        // Neither the map nor the rendered headers may state a length: a 304 ends with its
        // headers, and a 0 would misstate the file's size.
        EXPECT_EQ(r.toHeaderString().find("Content-Length"), std::string::npos);
    }
}

// A file written again under its name is another version, however alike: replaced by a rename (a
// new inode, same size and change time) or rewritten in place (a new change time).
TEST_F(HttpFileServerTest, AFileWrittenAgainUnderItsNameIsFetchedAnew) {
    const std::string path = dir / "take.wav";
    const auto stamp = std::filesystem::last_write_time(path);
    const std::string tag = get("/take.wav").headers.at("ETag");

    dir.write("next.wav", "RIFFDATA");
    // With size (8 bytes) and write time equal, a tag built from those two alone would not change.
    std::filesystem::last_write_time(dir / "next.wav", stamp);
    std::filesystem::rename(dir / "next.wav", path);
    const HttpResponse renamed = get("/take.wav", {{"If-None-Match", tag}});
    EXPECT_EQ(renamed.statusCode, 200);
    EXPECT_EQ(bodyText(renamed), "RIFFDATA");
    const std::string renamedTag = renamed.headers.at("ETag");
    EXPECT_NE(renamedTag, tag);

    dir.write("take.wav", "RIFFdata");
    // A step of one nanosecond is finer than Last-Modified can show, so the tag has to reflect the
    // full time stamp.
    std::filesystem::last_write_time(path, stamp + std::chrono::nanoseconds(1));
    const HttpResponse rewritten = get("/take.wav", {{"If-None-Match", renamedTag}});
    EXPECT_EQ(rewritten.statusCode, 200);
    EXPECT_EQ(bodyText(rewritten), "RIFFdata");
    EXPECT_NE(rewritten.headers.at("ETag"), renamedTag);
    EXPECT_EQ(get("/take.wav", {{"If-None-Match", rewritten.headers.at("ETag")}}).statusCode, 304);
}

} // namespace
} // namespace zentrova::http
