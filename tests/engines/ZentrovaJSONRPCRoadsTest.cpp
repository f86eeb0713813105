/*
 * Runs one sequence of JSON-RPC requests through ZentrovaJSONRPC at two log levels and compares
 * the replies pair by pair. answer sets up the log capture, targets and processor anew for each
 * run, so both start from the same values. Within a run the order of requests matters, since later
 * ones read what earlier ones stored. Some replies are also pinned as literal text, so two runs
 * that agree on a wrong answer do not pass.
 */
#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <zentrova/engines/Zentrova.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <tests/support/CapturingLogDestination.h>
#include "RpcTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zentrova;

namespace {

// Wraps the number 1 in depth arrays: nested(2) gives [[1]]. Objects around the result add their
// own levels, which a caller testing the nesting limit has to count in.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']');
}

// The replies to the requests, in order, from a fresh processor and target, with the log at `level`.
std::vector<std::string> answer(const std::vector<std::string>& requests, LogLevel level) {
    // Declared first and so destroyed last: the capture is still in place while the processor and
    // the targets are torn down.
    test::CapturingLogDestination log(level);
    test::RpcTarget target("road");
    // Gives the request with id 47 an object to act on, which it asks to take the ID "road" that
    // the first target already has.
    test::RpcTarget other("other");
    std::vector<std::string> replies;
    {
        // The block ends the processor while both targets still exist, so the listeners it added
        // are removed from live objects.
        ZentrovaJSONRPC rpc;
        // One processor and one pair of targets serve the whole list, so a value set by one
        // request is there for the next.
        for (const std::string& request : requests)
            replies.push_back(rpc.processCommand(request));
    }
    return replies;
}

// Requests are answered from the parsed document unless the debug log wants the map form, so the
// same requests at both levels go both ways: every reply must be the same text.
TEST(ZentrovaJSONRPCRoads, TheDocumentAndTheMapGiveTheSameReplies) {
    // Order counts in this table. Ids 2, 4 and 6 set "level" and ids 3, 5 and 7 read it back, and
    // id 14 removes the listener that id 13 added. After id 6 the level is null and stays so,
    // which the check on id 50 below relies on. A new request that sets "level" further down would
    // change that reply.
    const std::vector<std::string> requests = {
        // Every method, ids of every kind.
        R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":"abc\"d\u00e9\n","method":"getValue","params":{"objectID":"road","key":"objectType"}})",
        R"({"id":null,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":123456789012345678901234567890,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":-0.5e3,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":true,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":{"b":[1,{"a":2}]},"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":[],"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":1,"id":"second","method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"method":"getValue","params":{"objectURI":"road","key":"level","id":9}})",
        R"({"id":2,"method":"setValue","params":{"objectURI":"road","key":"level","value":0.1}})",
        R"({"id":3,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":4,"method":"setValue","params":{"objectURI":"road","key":"level","value":{"z":[1,"\u00e9",null,3000000000],"a":-2147483649}}})",
        R"({"id":5,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":6,"method":"setValue","params":{"objectURI":"road","key":"level","value":null}})",
        R"({"id":7,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":8,"method":"callAction","params":{"objectURI":"road","actionName":"echo","params":{"b":1,"a":[true,0.25]}}})",
        R"({"id":9,"method":"callAction","params":{"objectURI":"road","actionName":"echo","params":null}})",
        R"({"id":10,"method":"callAction","params":{"objectURI":"road","actionName":"echo"}})",
        R"({"id":11,"method":"callAction","params":{"objectURI":"road","actionName":"echo","params":[]}})",
        R"({"id":12,"method":"callAction","params":{"objectURI":"road","actionName":"nothing"}})",
        R"({"id":13,"method":"addEventListener","params":{"objectURI":"road","eventName":"tick"}})",
        R"({"id":14,"method":"removeEventListener","params":{"objectURI":"road","listenerID":1}})",
        R"({"id":15,"method":"removeEventListener","params":{"objectURI":"road","listenerID":"1"}})",
        R"({"id":16,"method":"createEngine","params":{}})",
        R"({"id":17,"method":"createEngine","params":{"config":"text"}})",
        R"({"id":18,"method":"createEngine","params":{"config":{"type":"No.Such.Engine"}}})",
        // Members of other types than the methods expect: converted the map's way.
        R"({"id":20,"method":"getValue","params":{"objectURI":5,"key":"level"}})",
        R"({"id":21,"method":"getValue","params":{"objectURI":null,"objectID":"road","key":"level"}})",
        R"({"id":22,"method":"getValue","params":{"objectURI":"road","key":7}})",
        R"({"id":23,"method":"getValue","params":{"objectURI":"road","key":["level"]}})",
        R"({"id":24,"method":"callAction","params":{"objectURI":"road","actionName":false}})",
        R"({"id":25,"method":"addEventListener","params":{"objectURI":"road","eventName":1.5}})",
        R"({"id":26,"method":5,"params":{}})",
        R"({"id":27,"method":{},"params":{}})",
        R"({"id":28,"method":"getValue","params":[]})",
        R"({"id":29,"method":"getValue","params":"x"})",
        R"({"id":30,"params":{}})",
        R"({"id":31,"method":"getvalue","params":{}})",
        R"({"id":32,"method":"getValue\u00e9","params":{}})",
        // Missing members, failures of the call.
        R"({"id":40,"method":"getValue","params":{"key":"level"}})",
        R"({"id":41,"method":"getValue","params":{"objectURI":"road"}})",
        R"({"id":42,"method":"setValue","params":{"objectURI":"road","key":"level"}})",
        R"({"id":43,"method":"callAction","params":{"objectURI":"road"}})",
        R"({"id":44,"method":"addEventListener","params":{"objectURI":"road"}})",
        R"({"id":45,"method":"removeEventListener","params":{"objectURI":"road"}})",
        R"({"id":46,"method":"getValue","params":{"objectURI":"nowhere","key":"level"}})",
        R"({"id":47,"method":"setValue","params":{"objectURI":"other","key":"objectID","value":"road"}})",
        // Not requests, and nesting on both sides of the limit.
        R"(hello)",
        "{\"id\":1,\"method\":\"getValue\",\"params\":{\"objectURI\":\"\xff\"}}",
        R"([1,2])",
        R"(null)",
        R"(7)",
        R"({})",
        R"({"id":50,"method":"getValue","params":{"objectURI":"road","key":"level","x":)" + nested(510) + "}}",
        R"({"id":51,"method":"getValue","params":{"objectURI":"road","key":"level","x":)" + nested(511) + "}}",
        R"({"id":)" + nested(512) + R"(,"method":"getValue","params":{"objectURI":"road","key":"level"}})",
    };
    // The two runs differ only in the log level, which must never show in a reply.
    const std::vector<std::string> fromDocument = answer(requests, LogLevel::Info);
    const std::vector<std::string> fromMap = answer(requests, LogLevel::Debug);
    ASSERT_EQ(fromDocument.size(), requests.size());
    // answer adds one reply per request, so an index means the same request in all three lists.
    // Only the first 200 characters are printed on failure, as the nested requests are long.
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(fromDocument[i], fromMap[i]) << requests[i].substr(0, 200);
    // The table reaches the paths it means to: a value read back, a conversion on the map's side,
    // the nesting limit.
    const auto replyWith = [&](const std::string& text) {
        // Finds the first reply holding the text. The searches below end in a comma so that "id":3
        // does not also match 30 or 31.
        for (const std::string& reply : fromDocument)
            if (reply.find(text) != std::string::npos)
                return reply;
        // An empty string says that no reply holds the text, which the check on id 51 uses.
        return std::string();
    };
    // Request 2 stored 0.1, and what comes back is the float nearest to 0.1 written with a
    // double's digits. The value is thus held in single precision between the two requests.
    EXPECT_EQ(replyWith(R"("id":3,)"), R"({"id":3,"jsonrpc":"2.0","result":0.10000000149011612})");
    // The number 5 is turned into the text "5" and looked up, so the failure is an object not
    // found (-32000) and not a bad parameter (-32602).
    EXPECT_EQ(replyWith(R"("id":20,)"),
              R"({"error":{"code":-32000,"message":"Could not find object with URI: 5"},"id":20,"jsonrpc":"2.0"})");
    // The request object, its "params" and 510 arrays make 512 levels, which is still accepted.
    // The null is the level that request 6 left behind.
    EXPECT_EQ(replyWith(R"("id":50,)"), R"({"id":50,"jsonrpc":"2.0","result":null})");
    // One array more makes 513 levels, and the request is refused. The refusal carries no id, so
    // searching for 51 finds nothing.
    EXPECT_EQ(replyWith(R"("id":51,)"), "");
    // The last request nests its id: 512 arrays inside the request object are 513 levels again, so
    // the limit holds for the id as well as for "params". rfind with position 0 tests only how the
    // reply begins, since the rest of the message depends on the request.
    EXPECT_EQ(fromDocument.back().rfind(R"({"error":{"code":-32600,"message":"Error processing command: )", 0), 0u);
}

// The debug log writes each request back as JSON; one that has no JSON form as a value (a null
// inside an array) still gets its reply, and the log line gives its length.
TEST(ZentrovaJSONRPCRoads, RequestsTheLogCannotWriteStillGetTheirReply) {
    const std::string request = R"({"id":1,"method":"setValue","params":{"objectURI":"road","key":"level","value":[null]}})";
    // Debug is needed here, because only at that level is the request written back as JSON.
    test::CapturingLogDestination log(LogLevel::Debug);
    test::RpcTarget target("road");
    ZentrovaJSONRPC rpc;
    // The value is stored and answered as usual, so failing to write the log line must not end the
    // processing of the request.
    EXPECT_EQ(rpc.processCommand(request), R"({"id":1,"jsonrpc":"2.0","result":null})");
    // The number is the length of the whole request text, not of the value that could not be
    // written. Taking it from the string keeps the check right when the request is edited.
    EXPECT_TRUE(log.contains("[ZentrovaJSONRPC] Processing command: <not writable as JSON, " +
                             std::to_string(request.size()) + " bytes>"));
}

} // namespace
