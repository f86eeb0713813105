#include <zentrova/network/http/HttpFileServer.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zentrova::http {
namespace {

std::string bodyText(const HttpResponse& r) {
    return std::string(r.body.begin(), r.body.end());
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Every chunk the response's source gives, in order, as the session asks for them.
std::vector<std::string> drain(const HttpResponse& response) {
    std::vector<std::string> chunks;
    for (int guard = 0; guard < 1000; ++guard) {
        std::vector<uint8_t> chunk;
        const bool more = response.chunkProvider(chunk);
        if (!chunk.empty())
            chunks.emplace_back(chunk.begin(), chunk.end());
        if (!more)
            break;
    }
    return chunks;
}

class HttpFileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.rootDirectory = dir.path();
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
    EXPECT_EQ(r.headers.at("Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(r.headers.at("Content-Disposition"), "attachment; filename=\"take.wav\"");
    const HttpResponse text = get("/notes.txt");
    EXPECT_EQ(bodyText(text), "hello");
    EXPECT_EQ(text.headers.count("Content-Disposition"), 0u);
    EXPECT_EQ(bodyText(get("/sub/a/./b//c/../d.wav")), "deep");
}

TEST_F(HttpFileServerTest, HeadGivesTheHeadersOnly) {
    const HttpResponse r = get("/big.wav", {}, "HEAD");
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.chunkProvider);
    EXPECT_EQ(r.headers.at("Content-Length"), "20");
    EXPECT_EQ(r.headers.count("Transfer-Encoding"), 0u);
    EXPECT_EQ(r.headers.count("Content-Disposition"), 0u);
}

TEST_F(HttpFileServerTest, AnswersRanges) {
    const std::pair<const char*, const char*> satisfiable[] = {
        {"bytes=0-", "bytes 0-999/1000"},      {"bytes=990-5000", "bytes 990-999/1000"},
        {"bytes=-100", "bytes 900-999/1000"},  {"bytes=-5000", "bytes 0-999/1000"},
        {"bytes=-0", "bytes 0-999/1000"},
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
        const auto start = std::stoull(range.substr(6));
        EXPECT_EQ(bodyText(r), content.substr(start, r.body.size())) << header;
    }
    for (const char* header : {"bytes=1000-", "bytes=5-2", "bytes=-", "bytes=x-", "items=0-5"}) {
        bool served = true;
        const HttpResponse r = get("/thousand.bin", {{"Range", header}}, "GET", &served);
        EXPECT_FALSE(served);
        EXPECT_EQ(r.statusCode, 416) << header;
        EXPECT_EQ(r.headers.at("Content-Range"), "bytes */1000");
        EXPECT_EQ(bodyText(r), "416 Range Not Satisfiable");
    }
}

TEST_F(HttpFileServerTest, ARangeAnswerHoldsAtMostMaxFileSizeBytes) {
    config.maxFileSize = 300;
    const HttpResponse r = get("/thousand.bin", {{"Range", "bytes=100-"}});
    EXPECT_EQ(r.statusCode, 206);
    EXPECT_EQ(r.body.size(), 300u);
    EXPECT_EQ(r.headers.at("Content-Range"), "bytes 100-399/1000");
    EXPECT_EQ(bodyText(r), pattern(1000).substr(100, 300));
}

TEST_F(HttpFileServerTest, IgnoresRangesWhenTheyAreOff) {
    config.enableRangeRequests = false;
    const HttpResponse r = get("/thousand.bin", {{"Range", "bytes=0-1"}});
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body.size(), 1000u);
    EXPECT_EQ(r.headers.at("Accept-Ranges"), "none");
}

TEST_F(HttpFileServerTest, StreamsFilesAboveTheLimitInChunks) {
    config.maxFileSize = 19;
    const HttpResponse r = get("/big.wav");
    EXPECT_EQ(r.statusCode, 200);
    ASSERT_TRUE(r.chunkProvider);
    EXPECT_EQ(r.headers.at("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.headers.at("Content-Disposition"), "attachment; filename=\"big.wav\"");
    const std::string content = pattern(20);
    EXPECT_EQ(drain(r), (std::vector<std::string>{content.substr(0, 8), content.substr(8, 8), content.substr(16)}));
    // Exactly at the limit: complete.
    config.maxFileSize = 20;
    EXPECT_FALSE(get("/big.wav").chunkProvider);
    EXPECT_EQ(get("/big.wav").body.size(), 20u);
    // A size that is a multiple of the chunk size ends with its last full chunk.
    config.maxFileSize = 10;
    config.chunkSize = 10;
    EXPECT_EQ(drain(get("/big.wav")).size(), 2u);
}

TEST_F(HttpFileServerTest, AFileCutShortWhileStreamingDropsTheConnection) {
    config.maxFileSize = 10;
    const HttpResponse r = get("/big.wav");
    std::vector<uint8_t> chunk;
    EXPECT_TRUE(r.chunkProvider(chunk));
    std::filesystem::resize_file(dir / "big.wav", 9);
    EXPECT_THROW(r.chunkProvider(chunk), std::runtime_error);
}

TEST_F(HttpFileServerTest, RefusesLargeFilesWithoutChunks) {
    config.maxFileSize = 10;
    config.chunkSize = 0;
    bool served = true;
    const HttpResponse r = get("/big.wav", {}, "GET", &served);
    EXPECT_FALSE(served);
    EXPECT_EQ(r.statusCode, 413);
    EXPECT_EQ(r.headers.at("Accept-Ranges"), "bytes");
}

TEST_F(HttpFileServerTest, AnswersErrors) {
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
    EXPECT_EQ(get("/sub/a").statusCode, 404);
}

TEST_F(HttpFileServerTest, AttachmentNamesComeFromTheResolvedFile) {
    std::filesystem::create_symlink(dir / "take.wav", dir / "alias.txt");
    std::filesystem::create_symlink(dir / "notes.txt", dir / "alias.wav");
    EXPECT_EQ(get("/alias.txt").headers.at("Content-Disposition"), "attachment; filename=\"take.wav\"");
    EXPECT_EQ(get("/alias.wav").headers.count("Content-Disposition"), 0u);
}

} // namespace
} // namespace zentrova::http
