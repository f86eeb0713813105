/*
 * Drives HttpFileServer::handleFileUpload with hand-built multipart bodies and checks the answer
 * together with what is left in the target directory. When the body is already in the request,
 * upload() returns the response the handler filled in. StreamedUpload instead plays the session:
 * it feeds pieces to the onBodyChunk and onBodyComplete callbacks that the handler sets on the
 * request, and the answer arrives through sendResponse. Both ways are held to the same statuses
 * and texts, and a failed file must leave no partial file behind.
 */
#include <zentrova/network/http/HttpFileServer.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::http {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kType = "multipart/form-data; boundary=XyZ";

// Builds one part without the closing delimiter, so parts can be joined and a test can leave the
// end off to get a malformed body. An empty file name leaves out the filename parameter, which
// makes the part a plain form field. Names go in unescaped, so they can carry line breaks or a
// backslash. The delimiter must match the boundary in kType.
std::string uploadPart(const std::string& field, const std::string& file, const std::string& content) {
    std::string disposition = "form-data; name=\"" + field + "\"";
    if (!file.empty())
        disposition += "; filename=\"" + file + "\"";
    return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\n" + content + "\r\n";
}

std::string uploadBodyText(const HttpResponse& r) {
    return std::string(r.body.begin(), r.body.end());
}

// Maps each name to its content. directory_iterator also reports names that begin with a dot, so a
// partial file left behind makes a comparison fail.
Files listDirectory(const std::string& directory) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = test::readAll(entry.path().string());
    return files;
}

class HttpFileServerUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "up");
        config.enableUploads = true;
        // Targets are resolved below this directory, so "up" means the subdirectory created above.
        config.uploadDirectory = dir.path();
        config.maxUploadSize = 1000;
        config.generateUniqueFilenames = true;
    }

    // Announces the length twice, in the header and in contentLength, because the outcome depends
    // on both: a missing header gives 411, while the size limit goes by contentLength.
    HttpRequest request(const std::string& body, const std::string& contentType = kType) {
        HttpRequest r;
        r.method = "POST";
        r.path = "/up";
        r.headers["Content-Type"] = contentType;
        r.headers["Content-Length"] = std::to_string(body.size());
        r.contentLength = body.size();
        r.body.assign(body.begin(), body.end());
        return r;
    }

    HttpResponse upload(HttpRequest r, bool* accepted = nullptr, const std::string& target = "up") {
        HttpResponse response;
        const bool result = HttpFileServer::handleFileUpload(r, target, config, response);
        if (accepted)
            *accepted = result;
        return response;
    }

    test::ScratchDirectory dir;
    HttpFileServer::Config config;
};

TEST_F(HttpFileServerUploadTest, StoresTwoFilesAndSkipsTheField) {
    bool accepted = false;
    const HttpResponse r = upload(request(uploadPart("a", "a.wav", "AAA") + uploadPart("note", "", "text") +
                                          uploadPart("b", "b.wav", "BB") + "--XyZ--\r\n"),
                                  &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(r.statusCode, 201);
    EXPECT_EQ(r.statusMessage, "Created");
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(listDirectory(dir / "up"), (Files{{"a.wav", "AAA"}, {"b.wav", "BB"}}));
    // Again: the names are taken, the copies get the next free ones.
    upload(request(uploadPart("a", "a.wav", "A2") + "--XyZ--\r\n"));
    EXPECT_EQ(test::readAll(dir / "up/a_1.wav"), "A2");
}

TEST_F(HttpFileServerUploadTest, ABodyWithoutAFilePartStoresNothingAndSaysSo) {
    struct Case {
        const char* name;
        std::string body;
        std::string answer;
    };
    // CR LF in a name breaks the part's header line in two; a lone CR or LF is refused with the
    // same text, which names the cause instead of reporting a missing file part.
    const std::string lineBreak = "Invalid file name: the filename parameter holds a line break (CR or LF)";
    const Case cases[] = {
        {"only a form field", uploadPart("note", "", "text") + "--XyZ--\r\n",
         "No file part in the upload"},
        {"no part at all", "--XyZ--\r\n", "No file part in the upload"},
        {"CR LF inside the file name", uploadPart("f", "a\r\nb.wav", "AAA") + "--XyZ--\r\n", lineBreak},
        {"LF inside the file name", uploadPart("f", "a\nb.wav", "AAA") + "--XyZ--\r\n", lineBreak},
        {"CR inside the file name", uploadPart("f", "a\rb.wav", "AAA") + "--XyZ--\r\n", lineBreak},
    };
    for (const Case& c : cases) {
        bool accepted = true;
        const HttpResponse r = upload(request(c.body), &accepted);
        EXPECT_EQ(r.statusCode, 400) << c.name;
        EXPECT_EQ(uploadBodyText(r), c.answer) << c.name;
        EXPECT_FALSE(accepted) << c.name;
        EXPECT_TRUE(listDirectory(dir / "up").empty()) << c.name;
    }
}

TEST_F(HttpFileServerUploadTest, RefusesBeforeReadingTheBody) {
    // Each case spoils one aspect of an otherwise valid upload, so the expected status comes from
    // that alone. The change may touch the request, the config or the target directory.
    struct Case {
        const char* name;
        std::function<void(HttpRequest&, HttpFileServer::Config&, std::string&)> change;
        int32_t status;
        std::string body;
    };
    // The size limit goes by the announced length: contentLength is set to 1001 against a limit of
    // 1000, while the body itself stays small.
    const Case cases[] = {
        {"uploads off", [](HttpRequest&, HttpFileServer::Config& c, std::string&) { c.enableUploads = false; }, 403,
         "File uploads are not enabled"},
        {"not a POST", [](HttpRequest& r, HttpFileServer::Config&, std::string&) { r.method = "PUT"; }, 405,
         "405 Method Not Allowed"},
        {"Transfer-Encoding without a length",
         [](HttpRequest& r, HttpFileServer::Config&, std::string&) {
             r.headers.erase("Content-Length");
             r.headers["Transfer-Encoding"] = "chunked";
         },
         411, "Content-Length required"},
        {"no length at all",
         [](HttpRequest& r, HttpFileServer::Config&, std::string&) {
             // contentLength is 0 here as in the next case; the absent header is what makes this
             // 411 and not 400.
             r.headers.erase("Content-Length");
             r.contentLength = 0;
         },
         411, "Content-Length required"},
        {"a length of 0",
         [](HttpRequest& r, HttpFileServer::Config&, std::string&) {
             r.headers["Content-Length"] = "0";
             r.contentLength = 0;
             r.body.clear();
         },
         400, "Upload body is empty"},
        {"no Content-Type", [](HttpRequest& r, HttpFileServer::Config&, std::string&) { r.headers.erase("Content-Type"); }, 400,
         "Content-Type must be multipart/form-data"},
        {"another Content-Type",
         [](HttpRequest& r, HttpFileServer::Config&, std::string&) { r.headers["Content-Type"] = "text/plain"; }, 400,
         "Content-Type must be multipart/form-data"},
        {"one byte over the limit", [](HttpRequest& r, HttpFileServer::Config&, std::string&) { r.contentLength = 1001; }, 413,
         "Upload size exceeds maximum allowed"},
        {"a target that does not exist", [](HttpRequest&, HttpFileServer::Config&, std::string& t) { t = "nowhere"; }, 400,
         "Invalid upload path"},
        {"a target that is a file", [](HttpRequest&, HttpFileServer::Config&, std::string& t) { t = "file"; }, 500,
         "Upload directory does not exist"},
        {"no boundary",
         [](HttpRequest& r, HttpFileServer::Config&, std::string&) { r.headers["Content-Type"] = "multipart/form-data"; }, 400,
         "Missing boundary in Content-Type"},
    };
    // Gives the target "file" something to find: it exists but is no directory, which yields 500,
    // whereas the missing "nowhere" yields 400.
    dir.write("file", "x");
    for (const Case& c : cases) {
        HttpRequest r = request(uploadPart("a", "a.wav", "A") + "--XyZ--\r\n");
        // A case may switch uploads off, so the config is put back before the next one runs.
        HttpFileServer::Config saved = config;
        std::string target = "up";
        c.change(r, config, target);
        bool accepted = true;
        const HttpResponse response = upload(r, &accepted, target);
        config = saved;
        EXPECT_FALSE(accepted) << c.name;
        EXPECT_EQ(response.statusCode, c.status) << c.name;
        EXPECT_EQ(uploadBodyText(response), c.body) << c.name;
        EXPECT_FALSE(r.onBodyChunk) << c.name;
    }
    EXPECT_TRUE(listDirectory(dir / "up").empty());
}

constexpr const char* kReserved = "names of the form .upload-<pid>-XXXXXX.partial and .zentrova-<pid>-<n>.partial "
                                  "are reserved for files being written";

TEST_F(HttpFileServerUploadTest, EveryFailureHasItsStatusAndText) {
    config.maxUploadSize = 5;
    struct Case {
        std::string body;
        bool unique;
        int32_t status;
        std::string text;
    };
    // The first file is 6 bytes against a limit of 5, and the second body lacks its closing
    // delimiter. old.wav is refused with 409 because unique names are off, so no free name is
    // looked for. The last two use reserved names, one under each setting of unique.
    const Case cases[] = {
        {uploadPart("a", "a.wav", "123456") + "--XyZ--\r\n", true, 413, "File exceeds maximum upload size"},
        {uploadPart("a", "a.wav", "1"), true, 400, "Malformed multipart body"},
        {uploadPart("a", "old.wav", "1") + "--XyZ--\r\n", false, 409, "File already exists: old.wav"},
        {uploadPart("a", "..", "1") + "--XyZ--\r\n", true, 400, "Invalid file name: \"..\""},
        {uploadPart("a", "C:\\", "1") + "--XyZ--\r\n", true, 400, "Invalid file name: \"C:\\\""},
        // Names kept for files still being written: such a file would be hidden, then removed as
        // an ended writer's.
        {uploadPart("a", ".upload-1-AAAAA0.partial", "1") + "--XyZ--\r\n", true, 400,
         "Invalid file name: \".upload-1-AAAAA0.partial\": " + std::string(kReserved)},
        {uploadPart("a", ".zentrova-9-9.partial", "1") + "--XyZ--\r\n", false, 400,
         "Invalid file name: \".zentrova-9-9.partial\": " + std::string(kReserved)},
    };
    dir.write("up/old.wav", "old");
    for (const Case& c : cases) {
        config.generateUniqueFilenames = c.unique;
        HttpRequest r = request(c.body);
        // The real bodies are longer than 5 bytes and would be stopped by the check on the
        // announced length. Claiming 5, which is within the limit, lets them reach the parser and
        // the check on each file.
        r.contentLength = 5;
        bool accepted = true;
        const HttpResponse response = upload(r, &accepted);
        EXPECT_FALSE(accepted) << c.text;
        EXPECT_EQ(response.statusCode, c.status) << c.text;
        EXPECT_EQ(uploadBodyText(response), c.text);
        // The answer may name the file but must not reveal where the server keeps it.
        EXPECT_EQ(uploadBodyText(response).find(dir.path()), std::string::npos);
        EXPECT_EQ(listDirectory(dir / "up"), (Files{{"old.wav", "old"}})) << c.text;
    }
}

// The session's side of a streamed body: the handler's callbacks fed piece by piece.
struct StreamedUpload {
    HttpRequest request;
    std::optional<HttpResponse> answer;
    bool accepted = false;

    StreamedUpload(HttpRequest r, const std::string& target, const HttpFileServer::Config& config)
        : request(std::move(r)) {
        // The length is taken before the body is cleared, so the handler sees an announced body of
        // which nothing has arrived.
        request.contentLength = request.body.size();
        pieces.assign(request.body.begin(), request.body.end());
        request.body.clear();
        // Captures this, so a StreamedUpload must stay at its address: in a copy, the callback
        // would still write to the old object.
        request.sendResponse = [this](const HttpResponse& response) { answer = response; };
        HttpResponse unused;
        // 299 is a marker that must survive the call, since a streamed upload answers through
        // sendResponse and not through this response.
        unused.statusCode = 299;
        accepted = HttpFileServer::handleFileUpload(request, target, config, unused);
        EXPECT_EQ(unused.statusCode, 299);
    }

    // Feeds the body in pieces of the given size; stops when a piece is refused.
    void feed(std::size_t pieceSize, std::size_t upTo = SIZE_MAX) {
        std::size_t at = 0;
        // With upTo below the body's length, at never reaches pieces.size(): no piece is flagged
        // as last and no successful completion is sent, so the caller has to report the end
        // itself.
        const std::size_t end = std::min(upTo, pieces.size());
        while (at < end) {
            const std::size_t n = std::min(pieceSize, end - at);
            std::vector<uint8_t> piece(pieces.begin() + static_cast<long>(at), pieces.begin() + static_cast<long>(at + n));
            at += n;
            // The second argument marks the last piece. A refusal ends the transfer with a failed
            // completion, and the return keeps the successful one below from following it.
            if (!request.onBodyChunk(piece, at == pieces.size())) {
                request.onBodyComplete(false, "Upload aborted by handler");
                return;
            }
        }
        if (at == pieces.size())
            request.onBodyComplete(true, "");
    }

    std::vector<uint8_t> pieces;
};

TEST_F(HttpFileServerUploadTest, AFailureNamesTheFilesStoredBeforeIt) {
    // The third part fails, as its six bytes exceed the limit. The two files before it stay stored
    // and are named in the answer; d.wav is not written.
    config.maxUploadSize = 5;
    HttpRequest r0 =
        request(uploadPart("a", "a.wav", "1") + uploadPart("b", "b.wav", "22") +
                uploadPart("c", "c.wav", "123456") + uploadPart("d", "d.wav", "4") + "--XyZ--\r\n");
    r0.contentLength = 5; // the limit on one file is what fails here
    const HttpResponse r = upload(r0);
    EXPECT_EQ(r.statusCode, 413);
    EXPECT_EQ(uploadBodyText(r),
              "File exceeds maximum upload size\nStored before the failure: \"a.wav\", \"b.wav\"");
    EXPECT_EQ(listDirectory(dir / "up"), (Files{{"a.wav", "1"}, {"b.wav", "22"}}));
}

TEST_F(HttpFileServerUploadTest, AStreamedBodyEndsInTheSameAnswers) {
    const std::string good = uploadPart("a", "s.wav", std::string(600, 's')) + "--XyZ--\r\n";
    StreamedUpload ok(request(good), "up", config);
    ASSERT_TRUE(ok.accepted);
    // Pieces of 7 bytes split the closing "--XyZ--" line, which is 9 bytes with its CR LF, so the
    // parser has to recognise it across calls.
    ok.feed(7);
    ASSERT_TRUE(ok.answer);
    EXPECT_EQ(ok.answer->statusCode, 201);
    EXPECT_EQ(test::readAll(dir / "up/s.wav"), std::string(600, 's'));

    // Switched off once s.wav is stored, so that a second upload of the name meets a conflict
    // instead of getting a free name.
    config.generateUniqueFilenames = false;
    StreamedUpload taken(request(uploadPart("a", "s.wav", std::string(600, 't')) + "--XyZ--\r\n"), "up",
                         config);
    taken.feed(16);
    ASSERT_TRUE(taken.answer);
    EXPECT_EQ(taken.answer->statusCode, 409);
    EXPECT_EQ(uploadBodyText(*taken.answer), "File already exists: s.wav");
    EXPECT_EQ(listDirectory(dir / "up"), (Files{{"s.wav", std::string(600, 's')}}));

    // Every byte arrives and the completion reports success; the missing closing delimiter alone
    // makes this a 400.
    StreamedUpload unfinished(request(uploadPart("a", "u.wav", std::string(600, 'u'))), "up", config);
    unfinished.feed(100);
    ASSERT_TRUE(unfinished.answer);
    EXPECT_EQ(unfinished.answer->statusCode, 400);
    EXPECT_EQ(uploadBodyText(*unfinished.answer), "Malformed multipart body");
    EXPECT_EQ(listDirectory(dir / "up").size(), 1u);
}

TEST_F(HttpFileServerUploadTest, AStreamedBodyThatBreaksOffLeavesNothing) {
    StreamedUpload cut(request(uploadPart("a", "c.wav", std::string(600, 'c')) + "--XyZ--\r\n"), "up",
                       config);
    // Six pieces of 50 bytes get past the part's headers and into its content; feed() then returns
    // without a completion.
    cut.feed(50, 300);
    EXPECT_EQ(listDirectory(dir / "up").size(), 1u); // the partial file, still being written
    // Plays the session losing the connection: the handler has to remove the partial file and
    // still answer, putting the reason after its own prefix.
    cut.request.onBodyComplete(false, "Network error: End of file");
    ASSERT_TRUE(cut.answer);
    EXPECT_EQ(cut.answer->statusCode, 500);
    EXPECT_EQ(uploadBodyText(*cut.answer), "Upload failed: Network error: End of file");
    EXPECT_TRUE(listDirectory(dir / "up").empty());
}

} // namespace
} // namespace zentrova::http
