// A request whose handling fails with an exception at any point on the request thread (here:
// memory runs out at one allocation after another, inside the JSON-RPC processor's own error
// handling and outside it) is still answered, and its session reads its next request: the reads
// it held come back on every way out.
#include <zentrova/core/Logger.h>
#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <tests/network/server/TestClient.h>
#include <tests/support/AllocationFailure.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zentrova {
namespace {

using test::AllocationFailure;
using test::TestClient;

TEST(ControlRequestFailureThreads, ARequestThatThrowsAnywhereIsAnsweredAndReleasesItsSessionsReads) {
    Logger::setLogLevel(LogLevel::None);
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());

    // A text of a length nothing else here allocates: each copy of it (the parsed document's, the
    // request map's) is one allocation of its length plus one. removeEventListener is answered
    // from the request map, which is built after the processor's own parsing.
    const std::string note(100'000, 'n');
    const std::string request =
        R"({"jsonrpc":"2.0","id":5,"method":"removeEventListener","params":{"objectURI":"zentrova","listenerID":1,"note":")" +
        note + R"("}})";
    const std::string next =
        R"({"jsonrpc":"2.0","id":6,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})";

    int failed = 0;
    for (int at = 1; at <= 6; ++at) {
        TestClient session(port);
        ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
        std::optional<test::ClientFrame> reply;
        int seen = 0;
        {
            AllocationFailure failure(note.size() + 1, at);
            session.sendFrame(1, request);
            reply = session.readDataFrame(std::chrono::seconds(20));
            seen = failure.seen();
        }
        ASSERT_TRUE(reply.has_value()) << "no reply when allocation " << at << " of " << seen << " failed";
        const auto answer = nlohmann::json::parse(reply->text(), nullptr, false);
        ASSERT_TRUE(answer.is_object()) << reply->text();
        EXPECT_TRUE(answer.contains("error")) << reply->text();
        if (at <= seen)
            ++failed;
        // Its reads came back with the reply: the session takes its next request.
        session.sendFrame(1, next);
        const auto nextReply = session.readDataFrame(std::chrono::seconds(20));
        ASSERT_TRUE(nextReply.has_value()) << "the session read nothing more after allocation " << at << " failed";
        EXPECT_EQ(nextReply->text(), R"({"id":6,"jsonrpc":"2.0","result":1})");
    }
    // The request made copies of the text to fail, inside the processor's handling and outside it.
    EXPECT_GE(failed, 2);
    server.stop();
}

} // namespace
} // namespace zentrova
