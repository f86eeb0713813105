// Hostile peers ask `zentrova serve` for what it cannot do: uploads with lengths it cannot use and
// file names it cannot store, a range of no bytes. Each gets an answer that says so (never 201 for
// nothing stored), naming files as the peer sent them and never a path of the server's own disk;
// when a part fails after others were stored, the answer names the stored ones.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

// Builds one section of a multipart body under the fixed boundary "b1", which the requests must
// also announce in their Content-Type. Each section ends with a line break, so calls can be joined
// directly; the caller appends the closing "--b1--" itself. The file name goes in unescaped, so a
// double quote in it would end the name early.
std::string part(const std::string& file, const std::string& content) {
    return "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + file + "\"\r\n\r\n" + content + "\r\n";
}

// Lists one level only, and takes in every kind of entry, so a leftover temporary file or folder
// fails a comparison just as a stored upload would. The iterator throws if the directory does not
// exist.
std::set<std::string> names(const std::string& directory) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory))
        found.insert(entry.path().filename().string());
    return found;
}

// The whole answer to raw request bytes, up to the server's close.
HttpAnswer raw(uint16_t port, const std::string& bytes) {
    TestClient client(port);
    client.send(bytes);
    return parseAnswer(client.readUntilClosed());
}

class ServeAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directories are made before the server starts, and names() needs them to exist even
        // where nothing gets stored.
        for (const char* alias : {"system", "user", "output"})
            fs::create_directories(root / alias);
        server = std::make_unique<ServeProcess>(root.path());
    }

    // Declared before the server because members are destroyed in reverse order: the server object
    // goes first, while its directory is still there.
    ScratchDirectory root;
    std::unique_ptr<ServeProcess> server;
};

TEST_F(ServeAnswersTest, UploadsWithoutAUsableLengthAreRefusedAndStoreNothing) {
    const std::string body = part("a.wav", "AAAA") + "--b1--\r\n";
    // Left without the blank line that ends a request head, so each case can add its own length
    // header and then close it.
    const std::string head = "POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: multipart/form-data; boundary=b1\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // The expected status separates two refusals: 411 where the header lines are well formed but
    // give no Content-Length, 400 where the length is 0 or a header name is followed by a blank.
    const Case cases[] = {
        {"a length of 0", head + "Content-Length: 0\r\n\r\n" + body, 400},
        {"no length at all", head + "\r\n" + body, 411},
        {"a blank before the colon of Content-Length",
         head + "Content-Length : " + std::to_string(body.size()) + "\r\n\r\n" + body, 400},
        {"a blank before the colon of Transfer-Encoding",
         head + "Transfer-Encoding : chunked\r\n\r\n" + std::to_string(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n", 400},
        {"Transfer-Encoding instead of a length",
         head + "Transfer-Encoding: chunked\r\n\r\n" + std::to_string(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n", 411},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = raw(server->port(), c.request);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.raw.substr(0, 200);
    }
    EXPECT_TRUE(names(root / "user").empty());
    // The same upload with its length is stored.
    EXPECT_EQ(raw(server->port(), head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body).status, 201);
    // Shows that the body itself was acceptable, so the refusals above came from the length
    // headers alone.
    EXPECT_EQ(names(root / "user"), (std::set<std::string>{"a.wav"}));
}

TEST_F(ServeAnswersTest, ABadFileNameIsTheClientsFaultAndTheAnswerShowsNoServerPath) {
    // The first two name directories; the other two have nothing after their last slash.
    for (const std::string bad : {"..", ".", "/", "dir/"}) {
        const std::string body = part(bad, "x") + "--b1--\r\n";
        const HttpAnswer answer = exchange(server->port(), "POST", "/assets/user",
                                           {{"Content-Type", "multipart/form-data; boundary=b1"}}, body);
        EXPECT_EQ(answer.status, 400) << bad << ": " << answer.raw;
        // Searched for with its quotes, since a bare "." would match any full stop in the message.
        EXPECT_NE(answer.body.find("\"" + bad + "\""), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find(root.path()), std::string::npos) << answer.body;
        // Catches a path shown only in part, which the check for the whole root would miss; none
        // of the four names contains "/user" itself.
        EXPECT_EQ(answer.body.find("/user"), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(names(root / "user").empty());
}

TEST_F(ServeAnswersTest, APartThatFailsNamesTheFilesStoredBeforeIt) {
    // The order matters: two good parts come before the bad one and stay stored, and the good one
    // after it must be neither stored nor mentioned.
    const std::string body = part("first.wav", "1") + part("second.wav", "22") + part("..", "3") +
                             part("never.wav", "4") + "--b1--\r\n";
    const HttpAnswer answer = exchange(server->port(), "POST", "/assets/output",
                                       {{"Content-Type", "multipart/form-data; boundary=b1"}}, body);
    EXPECT_EQ(answer.status, 400) << answer.raw;
    EXPECT_NE(answer.body.find("first.wav"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("second.wav"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("never.wav"), std::string::npos) << answer.body;
    EXPECT_EQ(names(root / "output"), (std::set<std::string>{"first.wav", "second.wav"}));
}

TEST_F(ServeAnswersTest, AnEmptySuffixRangeIsUnsatisfiable) {
    // The temporary stream closes at the end of this statement, so all ten bytes are written
    // before the first request.
    std::ofstream(root / "user/ten.bin", std::ios::binary) << "0123456789";
    // A suffix range asks for the last N bytes, so "-0" selects none, and the 416 carries the full
    // size instead. "-3" of ten bytes selects offsets 7 to 9, "789".
    const HttpAnswer empty = exchange(server->port(), "GET", "/assets/user/ten.bin", {{"Range", "bytes=-0"}});
    EXPECT_EQ(empty.status, 416) << empty.raw;
    EXPECT_EQ(empty.header("content-range"), "bytes */10");
    const HttpAnswer last = exchange(server->port(), "GET", "/assets/user/ten.bin", {{"Range", "bytes=-3"}});
    EXPECT_EQ(last.status, 206);
    EXPECT_EQ(last.body, "789");
}

TEST_F(ServeAnswersTest, NoObjectMayTakeTheListenerWildcardAsItsID) {
    TestClient session(server->port());
    // Fatal on failure, because every call below goes over this one upgraded session.
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    const nlohmann::json created =
        rpcCall(session, "createEngine", {{"config", {{"type", "Zentrova.Manual"}, {"objectID", "named"}}}});
    // An error reply has no "result", so value() falls back to "" and the comparison fails with
    // the reply printed.
    ASSERT_EQ(created.value("result", ""), "named") << created.dump();
    const nlohmann::json renamed = rpcCall(session, "setValue", {{"objectURI", "named"}, {"key", "objectID"}, {"value", "*"}});
    EXPECT_TRUE(renamed.contains("error")) << renamed.dump();
    // The refused rename must leave the object reachable under its old ID and still reporting it.
    EXPECT_EQ(rpcCall(session, "getValue", {{"objectURI", "named"}, {"key", "objectID"}}).value("result", ""), "named");
    // Creation is a second way to set an ID, so it is tried apart from the rename.
    const nlohmann::json wildcard =
        rpcCall(session, "createEngine", {{"config", {{"type", "Zentrova.Manual"}, {"objectID", "*"}}}});
    EXPECT_TRUE(wildcard.contains("error")) << wildcard.dump();
}

} // namespace
} // namespace zentrova::test
