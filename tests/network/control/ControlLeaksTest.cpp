// What a control server lets slip to its log and to its peers: tokens under any name that looks like
// one stay out of the log, and error replies name the path a request resolved to (the client is
// told those by resolveFilePath and the listings anyway), never where a link inside the asset
// directories leads.
#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <tests/network/control/ControlTestSupport.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zentrova {
namespace {

using test::exchange;
using test::TestClient;

// Sends one text frame and waits for the next data frame, so when it returns with a reply the
// server has already handled the request. A missing reply comes back as "<no reply>", which is not
// JSON and so fails a caller that parses it.
std::string rpc(TestClient& client, const std::string& request) {
    client.sendFrame(1, request);
    const auto frame = client.readDataFrame();
    return frame ? frame->text() : "<no reply>";
}

// Each test runs with user/lnk in the asset tree pointing at a directory outside it, so a path
// such as @user/lnk/x is inside by name and outside once the link is followed.
class ControlLeaksTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::assetTree();
        outside_ = std::make_unique<test::ScratchDirectory>();
        std::filesystem::create_directory_symlink(outside_->path(), test::assetTree() / "user/lnk");
    }
    // Removes the link itself, not the directory it points to. Left behind, it would make the next
    // SetUp throw, as the name would be taken.
    void TearDown() override { std::filesystem::remove(test::assetTree() / "user/lnk"); }

    // Port 0 lets the system choose a free port, so the real one can be read only after start().
    std::unique_ptr<ZentrovaWebSocketServer> startServer(const std::string& token) {
        ZentrovaWebSocketServer::Access access;
        access.host = "127.0.0.1";
        access.token = token;
        auto server = std::make_unique<ZentrovaWebSocketServer>(0, std::unordered_set<std::string>{"*"}, access);
        server->start();
        port = static_cast<uint16_t>(server->getPort());
        return server;
    }

    uint16_t port = 0;
    // Held as a member so that the link's target exists until after TearDown.
    std::unique_ptr<test::ScratchDirectory> outside_;
};

TEST_F(ControlLeaksTest, ATokenUnderAnyNameThatLooksLikeOneNeverReachesTheLog) {
    // Declared before the server, so it is destroyed after it and can still take what the server
    // logs while shutting down.
    test::CapturingLogDestination log(LogLevel::Trace);
    auto server = startServer("s3cret-token");
    // The names vary in case, position and spelling: %74 is an encoded "t", so %74oken reads as
    // token once decoded, and one name follows # instead of ?.
    const char* targets[] = {"/assets/user/x.txt?TOKEN=hush-1",        "/assets/user/x.txt?a=1&Token=hush-2",
                             "/assets/user/x.txt?%74oken=hush-3",      "/assets/user/x.txt?api_key=hush-4",
                             "/assets/user/x.txt#access_token=hush-5", "/assets/user/x.txt?X-Auth=hush-6"};
    for (const char* target : targets)
        EXPECT_NE(exchange(port, "GET", target).status, 0) << target;
    TestClient upgrade(port);
    // "HTTP/1.1 " is 9 characters long, so a match at 9 is the status code itself and not digits
    // further on.
    EXPECT_EQ(upgrade.upgrade("/?PASSWORD=hush-7").find("401"), 9u);
    // Sent by a peer that may speak: a URL in a request it makes.
    TestClient client(port);
    EXPECT_EQ(client.upgrade("/?token=s3cret-token").find("101"), 9u);
    rpc(client, R"({"jsonrpc":"2.0","id":1,"method":"callAction","params":{"objectURI":"nowhere",)"
                R"("actionName":"load","params":{"url":"http://radio.example/a.mp3?secret=hush-8"}}})");
    // Shows that the requests did reach the log; with an empty log the checks below would pass
    // without proving anything.
    EXPECT_TRUE(log.contains("[redacted]"));
    for (const char* secret : {"hush-1", "hush-2", "hush-3", "hush-4", "hush-5", "hush-6", "hush-7", "hush-8",
                               "s3cret-token"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(ControlLeaksTest, ErrorRepliesNameResolvedPathsNeverWhereALinkLeads) {
    auto server = startServer("");
    TestClient client(port);
    ASSERT_EQ(client.upgrade("/").find("101"), 9u);
    const std::string root = test::assetTree().path();
    // The expected text shows which form of the path each error names: @system/../user/lnk/x is
    // reported as @user/lnk/x, and @output/../../x climbs out of the root to a sibling of it.
    const struct {
        const char* action;
        const char* path;
        std::string error;
    } cases[] = {
        {"resolveFilePath", "@user/lnk", "Permission denied to resolve path: @user/lnk"},
        {"resolveFilePath", "@system/../user/lnk/x", "Permission denied to resolve path: @user/lnk/x"},
        {"downloadFile", "@user/missing.wav", "File cannot be read at path: " + root + "/user/missing.wav"},
        {"deleteFile", "@user/lnk", "Permission denied to delete file at path: " + root + "/user/lnk"},
        {"listAssetFiles", "@output/../user/lnk", "Permission denied to list files in directory: " + root + "/user/lnk"},
        {"listAssetFiles", "@output/../../x",
         "Permission denied to list files in directory: " + (std::filesystem::path(root).parent_path() / "x").string()},
    };
    for (const auto& c : cases) {
        // Action and path are spliced in unescaped, so a case must not hold quotes or backslashes.
        const std::string reply =
            rpc(client, std::string(R"({"jsonrpc":"2.0","id":1,"method":"callAction","params":{"objectURI":"zentrova",)") +
                            R"("actionName":")" + c.action + R"(","params":{"path":")" + c.path + R"("}}})");
        const nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
        ASSERT_TRUE(answer.contains("error")) << reply;
        EXPECT_EQ(answer["error"]["message"], c.error) << reply;
        // Searches the whole reply, so the link's target is caught in any field, not just in the
        // message.
        EXPECT_EQ(reply.find(outside_->path()), std::string::npos) << reply;
    }
}

} // namespace
} // namespace zentrova
