#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <zentrova/core/ZVAnyJson.h>
#include <zentrova/engines/JsonRpcRequest.h>
#include <zentrova/engines/JsonRpcRequestId.h>

#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/GainNode.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/QueuedEvents.h>
#include "RpcTarget.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

struct Case {
    const char* request;
    const char* reply;
};

class ZentrovaJSONRPCTest : public ::testing::Test {
protected:
    void emit(const std::string& uri, const std::string& event) {
        ASSERT_TRUE(Zentrova::callAction(uri, "emit", {{"event", ZVAny(event)}, {"data", ZVAny(7)}}).isSuccess());
    }

    test::RpcTarget target_{"rpc"};
    test::CapturingLogDestination log_{LogLevel::Trace};
};

TEST_F(ZentrovaJSONRPCTest, AnswersEachRequestWithTheExactReplyText) {
    const Case cases[] = {
        // Methods.
        {R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"rpc","key":"level"}})",
         R"({"id":1,"jsonrpc":"2.0","result":3})"},
        {R"({"id":2,"method":"getValue","params":{"objectID":"rpc","key":"objectType"}})",
         R"({"id":2,"jsonrpc":"2.0","result":"node"})"},
        {R"({"id":3,"method":"setValue","params":{"objectURI":"rpc","key":"level","value":[1,"a"]}})",
         R"({"id":3,"jsonrpc":"2.0","result":null})"},
        {R"({"id":3,"method":"getValue","params":{"objectURI":"rpc","key":"level"}})",
         R"({"id":3,"jsonrpc":"2.0","result":[1,"a"]})"},
        {R"({"id":3,"method":"setValue","params":{"objectURI":"rpc","key":"level","value":3}})",
         R"({"id":3,"jsonrpc":"2.0","result":null})"},
        {R"({"id":4,"method":"callAction","params":{"objectURI":"rpc","actionName":"echo","params":{"b":1,"a":true}}})",
         R"({"id":4,"jsonrpc":"2.0","result":{"a":true,"b":1}})"},
        {R"({"id":5,"method":"callAction","params":{"objectURI":"rpc","actionName":"echo"}})",
         R"({"id":5,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":6,"method":"callAction","params":{"objectURI":"rpc","actionName":"echo","params":null}})",
         R"({"id":6,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":7,"method":"addEventListener","params":{"objectURI":"rpc","eventName":"tick"}})",
         R"({"id":7,"jsonrpc":"2.0","result":1})"},
        // Ids echoed as sent, or left out.
        {R"({"method":"getValue","params":{"objectURI":"rpc","key":"level"}})", R"({"jsonrpc":"2.0","result":3})"},
        {R"({"id":"abc\"d","method":"getValue","params":{"objectURI":"rpc","key":"level"}})",
         R"({"id":"abc\"d","jsonrpc":"2.0","result":3})"},
        {R"({"id":null,"method":"getValue","params":{"objectURI":"rpc","key":"level"}})",
         R"({"id":null,"jsonrpc":"2.0","result":3})"},
        {R"({"id":123456789012345678901234567890,"method":"getValue","params":{"objectURI":"rpc","key":"level"}})",
         R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":3})"},
        {R"({"id":9007199254740993,"method":"nope","params":{}})",
         R"({"error":{"code":-32601,"message":"Unknown method: nope"},"id":9007199254740993,"jsonrpc":"2.0"})"},
        {R"({"id":0.1,"method":"getValue","params":{"objectURI":"rpc","key":"level"}})",
         R"({"id":0.1,"jsonrpc":"2.0","result":3})"},
        {R"({"id":-4,"params":{"id":9},"method":"getValue"})",
         R"({"error":{"code":-32602,"message":"Missing 'objectURI' or 'objectID' in parameters"},"id":-4,"jsonrpc":"2.0"})"},
        // Requests that are not requests.
        {R"(hello)", R"({"error":{"code":-32700,"message":"Error processing command: hello"},"jsonrpc":"2.0"})"},
        {R"({"id":1,)", R"({"error":{"code":-32700,"message":"Error processing command: {\"id\":1,"},"jsonrpc":"2.0"})"},
        {R"([1,2])", R"({"error":{"code":-32600,"message":"Error processing command: [1,2]"},"jsonrpc":"2.0"})"},
        {R"({"id":1,"params":{}})",
         R"({"error":{"code":-32600,"message":"Missing or invalid 'method' in command."},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":{},"params":{}})",
         R"({"error":{"code":-32600,"message":"Missing or invalid 'method' in command."},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"getValue"})",
         R"({"error":{"code":-32600,"message":"Missing or invalid 'params' in command."},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"getValue","params":null})",
         R"({"error":{"code":-32600,"message":"Missing or invalid 'params' in command."},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"getvalue","params":{}})",
         R"({"error":{"code":-32601,"message":"Unknown method: getvalue"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":5,"params":{}})",
         R"({"error":{"code":-32601,"message":"Unknown method: 5"},"id":1,"jsonrpc":"2.0"})"},
        // Each missing member.
        {R"({"id":1,"method":"createEngine","params":{}})",
         R"({"error":{"code":-32602,"message":"Missing 'config' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"callAction","params":{"actionName":"echo"}})",
         R"({"error":{"code":-32602,"message":"Missing 'objectURI' or 'objectID' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"rpc"}})",
         R"({"error":{"code":-32602,"message":"Missing 'actionName' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"rpc","actionName":"echo","params":5}})",
         R"({"error":{"code":-32602,"message":"Invalid 'params' type, expected map<string, any>"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"getValue","params":{"objectURI":"rpc"}})",
         R"({"error":{"code":-32602,"message":"Missing 'key' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"setValue","params":{"objectURI":"rpc","value":1}})",
         R"({"error":{"code":-32602,"message":"Missing 'key' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"setValue","params":{"objectURI":"rpc","key":"level"}})",
         R"({"error":{"code":-32602,"message":"Missing 'value' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"addEventListener","params":{"objectURI":"rpc"}})",
         R"({"error":{"code":-32602,"message":"Missing 'eventName' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"removeEventListener","params":{"objectURI":"rpc"}})",
         R"({"error":{"code":-32602,"message":"Missing 'listenerID' in parameters"},"id":1,"jsonrpc":"2.0"})"},
        // Failures of the call.
        {R"({"id":1,"method":"getValue","params":{"objectURI":"nothing","objectID":"rpc","key":"level"}})",
         R"({"error":{"code":-32000,"message":"Could not find object with URI: nothing"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"addEventListener","params":{"objectURI":"*","eventName":"tick"}})",
         R"({"error":{"code":-32000,"message":"When using wildcard objectURI '*', eventName must also be '*'"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"removeEventListener","params":{"objectURI":"*","listenerID":99}})",
         R"({"error":{"code":-32000,"message":"Could not find global event listener with ID: 99"},"id":1,"jsonrpc":"2.0"})"},
    };
    ZentrovaJSONRPC rpc;
    for (const Case& c : cases)
        EXPECT_EQ(rpc.processCommand(c.request), c.reply) << c.request;
}

TEST_F(ZentrovaJSONRPCTest, SetValueWithNullPassesAnEmptyValue) {
    ZentrovaJSONRPC rpc;
    EXPECT_EQ(rpc.processCommand(R"({"method":"setValue","params":{"objectURI":"rpc","key":"level","value":null}})"),
              R"({"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(target_.level.type(), ZVAnyType::Empty);
}

TEST_F(ZentrovaJSONRPCTest, ExceptionsInsideAMethodBecomeItsError) {
    ZentrovaJSONRPC rpc;
    const std::string reply = rpc.processCommand(R"({"id":1,"method":"createEngine","params":{"config":"text"}})");
    EXPECT_EQ(reply.rfind(R"({"error":{"code":-32000,"message":"Error calling method 'createEngine': )", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"("id":1,"jsonrpc":"2.0"})"), std::string::npos) << reply;
    EXPECT_TRUE(log_.contains("Error calling method 'createEngine': "));
}

// Any peer can send a secret, and the log runs at trace here: no line may show it, whether the
// command parsed or not, in the command, the parser's complaint or the reply.
TEST_F(ZentrovaJSONRPCTest, NoLogLineShowsASecretParsedOrNot) {
    ZentrovaJSONRPC rpc;
    const std::string secretKeyRequests[] = {
        // The echo action answers its parameters, so the result holds the secret too.
        R"({"id":1,"method":"callAction","params":{"objectURI":"rpc","actionName":"echo","params":{"appSecret":"s3cret"}}})",
        R"({"id":2,"method":"setValue","params":{"objectURI":"rpc","key":"appSecret","value":"s3cret"}})",
        // Not parsed: cut short, a string never closed (the parser quotes it), not a request.
        R"({"id":3,"method":"callAction","params":{"appSecret":"s3cret")",
        R"({"appSecret":"s3cret)",
        R"(["appSecret","s3cret"])",
    };
    for (const std::string& request : secretKeyRequests)
        rpc.processCommand(request);
    // The replies still answer the peer as before: a parse failure echoes its own text back.
    EXPECT_EQ(rpc.processCommand(R"(s3cret)"),
              R"({"error":{"code":-32700,"message":"Error processing command: s3cret"},"jsonrpc":"2.0"})");

    ASSERT_FALSE(log_.lines().empty());
    for (const auto& [level, line] : log_.lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_TRUE(log_.contains(R"([ZentrovaJSONRPC] Processing command: <unparsed, 6 bytes>)"));
    EXPECT_TRUE(log_.contains(
        R"([ZentrovaJSONRPC] Response: {"error":{"code":-32700,"message":"Error processing command: <unparsed, 6 bytes>"},"jsonrpc":"2.0"})"));
    EXPECT_TRUE(log_.contains(R"([ZentrovaJSONRPC] Response: {"id":1,"jsonrpc":"2.0","result":{"appSecret":"[redacted]"}})"));
    EXPECT_TRUE(log_.contains(R"("key":"appSecret","objectURI":"rpc","value":"[redacted]")"));
}

TEST_F(ZentrovaJSONRPCTest, MessagesNestedBeyondTheLimitGetTheErrorReply) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    ZentrovaJSONRPC rpc;
    for (const std::string& request :
         {R"({"id":1,"method":"getValue","params":{"deep":)" + deep + "}}", deep, std::string(100000, '{')}) {
        const nlohmann::json reply = nlohmann::json::parse(rpc.processCommand(request));
        ASSERT_TRUE(reply.contains("error"));
        EXPECT_FALSE(reply.contains("id"));
        // Quoted by its start and length, not echoed whole.
        const std::string message = reply["error"]["message"];
        EXPECT_EQ(message.rfind("Error processing command: ", 0), 0u) << message;
        EXPECT_LT(message.size(), 200u) << message;
        EXPECT_NE(message.find(request.substr(0, 40)), std::string::npos) << message;
        EXPECT_NE(message.find("(" + std::to_string(request.size()) + " bytes)"), std::string::npos) << message;
    }
    const nlohmann::json deepReply = nlohmann::json::parse(rpc.processCommand(deep));
    EXPECT_EQ(deepReply["error"]["message"].get<std::string>().rfind("Error processing command: JSON nesting too deep: [[[", 0), 0u)
        << deepReply;
}

// A processor given a request budget refuses, while parsing, a request whose values would cost
// more; one without (a library's default) takes what its host hands it.
TEST_F(ZentrovaJSONRPCTest, RequestsWhoseValuesWouldOutweighTheBudgetAreRefused) {
    ZentrovaJSONRPC rpc;
    const auto setLevel = [&](const std::string& value) {
        return nlohmann::json::parse(rpc.processCommand(
            R"({"id":1,"method":"setValue","params":{"objectURI":"rpc","key":"level","value":)" + value + "}}"));
    };
    // Two bytes of text per element, far more per element in memory.
    std::string dense = "[1";
    for (int i = 0; i < 500000; ++i)
        dense += ",1";
    dense += "]";
    EXPECT_FALSE(setLevel(dense).contains("error")) << "no budget unless the host sets one";

    rpc.setMaxRequestMemoryBytes(4u * 1024 * 1024);
    const nlohmann::json refused = setLevel(dense);
    ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 200);
    const std::string message = refused["error"]["message"];
    EXPECT_EQ(message.rfind("Error processing command: request too large (its values would take more than 4194304 "
                            "bytes of memory): ",
                            0),
              0u)
        << message;
    EXPECT_LT(message.size(), 300u);
    // Long texts with few values, and small requests with many, are within it.
    const nlohmann::json text = setLevel("\"" + std::string(2000000, 'x') + "\"");
    EXPECT_FALSE(text.contains("error")) << text.dump().substr(0, 200);
    std::string few = "[0.5";
    for (int i = 0; i < 2000; ++i)
        few += ",0.5";
    few += "]";
    const nlohmann::json small = setLevel(few);
    EXPECT_FALSE(small.contains("error")) << small.dump().substr(0, 200);
    rpc.setMaxRequestMemoryBytes(0);
    EXPECT_FALSE(setLevel(dense).contains("error"));
}

// The worst shapes a request can take, each as a run of one element: what the budget counts for it
// per byte of text stays within the multiple hosts give their message limit, and the dearest (empty
// arrays nested as deep as a request may nest) reaches it. A budget of that multiple of a message
// admits the message, whatever its shape.
TEST_F(ZentrovaJSONRPCTest, NoShapeOfRequestCostsMoreThanTheMultipleHostsBudget) {
    const auto run = [](const std::string& element, std::size_t bytes) {
        std::string text = "[" + element;
        while (text.size() + element.size() + 2 < bytes)
            text += "," + element;
        return text + "]";
    };
    const std::string deep = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
    struct Shape {
        const char* what;
        std::string element;
        double atLeast; // bytes counted per byte of text
    };
    const Shape shapes[] = {
        {"small numbers", "0", 15.9},           {"empty objects", "{}", 31.9},
        {"one-number arrays", "[0]", 31.9},     {"empty arrays", "[]", 31.9},
        {"objects of one member", "{\"\":0}", 27.0}, {"empty texts", "\"\"", 26.0},
        {"nested arrays", "[[[[0]]]]", 39.0},   {"arrays nested to the limit", deep, 47.8},
    };
    // Runs of 64 KiB: a shape's cost per byte is its elements', the outer brackets' share of it
    // nothing that shows, and the parses of larger runs only took longer.
    const std::size_t size = 1u << 16;
    for (const Shape& shape : shapes) {
        const std::string request = run(shape.element, size);
        const double perByte = double(requestValueCost(request)) / double(request.size());
        EXPECT_GE(perByte, shape.atLeast) << shape.what;
        EXPECT_LE(perByte, double(ZentrovaJSONRPC::kMaxCostPerRequestByte)) << shape.what;
        // Admitted under the budget of the message size it fits.
        EXPECT_NO_THROW(parseRequest(request, size * ZentrovaJSONRPC::kMaxCostPerRequestByte)) << shape.what;
        EXPECT_THROW(parseRequest(request, size * 4), RequestTooLarge) << shape.what;
    }
}

TEST_F(ZentrovaJSONRPCTest, ForwardsEventsAsProcessEventNotifications) {
    ZentrovaJSONRPC rpc;
    std::vector<std::string> sent;
    rpc.setEventCallback([&](const std::string& text) { sent.push_back(text); });
    ASSERT_EQ(rpc.processCommand(R"({"id":1,"method":"addEventListener","params":{"objectID":"rpc","eventName":"tick"}})"),
              R"({"id":1,"jsonrpc":"2.0","result":1})");
    emit("rpc", "tick");
    emit("rpc", "other");
    test::waitForQueuedEvents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind(R"({"jsonrpc":"2.0","method":"processEvent","params":{"data":7,"eventName":"tick","id":")", 0), 0u)
        << sent[0];
    const nlohmann::json notification = nlohmann::json::parse(sent[0]);
    EXPECT_FALSE(notification.contains("id"));
    EXPECT_EQ(notification["params"]["objectURI"], "rpc");
    EXPECT_TRUE(notification["params"]["timestamp"].is_number_integer());
    EXPECT_GT(notification["params"]["timestamp"].get<int64_t>(), 1600000000000);
}

TEST_F(ZentrovaJSONRPCTest, WildcardListenerReceivesEveryEventWithTheEmittersUri) {
    ZentrovaJSONRPC rpc;
    std::vector<nlohmann::json> sent;
    rpc.setEventCallback([&](const std::string& text) {
        nlohmann::json notification = nlohmann::json::parse(text);
        if (notification["params"]["eventName"] != "queued-events-marker")
            sent.push_back(std::move(notification));
    });
    const nlohmann::json reply = nlohmann::json::parse(
        rpc.processCommand(R"({"id":1,"method":"addEventListener","params":{"objectURI":"*","eventName":"*"}})"));
    ASSERT_TRUE(reply["result"].is_number_integer()) << reply;
    test::RpcTarget child("child");
    child.setParentObject(&target_);
    emit("rpc.child", "tick");
    test::waitForQueuedEvents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["objectURI"], "rpc.child");
    EXPECT_EQ(sent[0]["params"]["eventName"], "tick");
}

// A wildcard listener keeps each object's address from its subscription on: renaming the object,
// renaming or changing its parent, moves what the events report along.
TEST_F(ZentrovaJSONRPCTest, WildcardListenerReportsTheAddressAnObjectHasAfterItMoved) {
    ZentrovaJSONRPC rpc;
    std::vector<std::string> uris;
    rpc.setEventCallback([&](const std::string& text) {
        const nlohmann::json notification = nlohmann::json::parse(text);
        if (notification["params"]["eventName"] == "tick")
            uris.push_back(notification["params"]["objectURI"]);
    });
    ASSERT_TRUE(nlohmann::json::parse(rpc.processCommand(
                    R"({"id":1,"method":"addEventListener","params":{"objectURI":"*","eventName":"*"}})"))["result"]
                    .is_number_integer());
    test::RpcTarget child("child");
    child.setParentObject(&target_);
    test::RpcTarget other("otherParent");
    emit("rpc.child", "tick");
    ASSERT_EQ(rpc.processCommand(R"({"method":"setValue","params":{"objectURI":"rpc.child","key":"objectID","value":"renamed"}})"),
              R"({"jsonrpc":"2.0","result":null})");
    emit("rpc.renamed", "tick");
    ASSERT_EQ(rpc.processCommand(R"({"method":"setValue","params":{"objectURI":"rpc","key":"objectID","value":"moved"}})"),
              R"({"jsonrpc":"2.0","result":null})");
    emit("moved.renamed", "tick");
    child.setParentObject(&other);
    emit("otherParent.renamed", "tick");
    child.setParentObject(nullptr);
    emit("renamed", "tick");
    test::waitForQueuedEvents();
    EXPECT_EQ(uris, (std::vector<std::string>{"rpc.child", "rpc.renamed", "moved.renamed", "otherParent.renamed", "renamed"}));
}

TEST_F(ZentrovaJSONRPCTest, WithoutCallbackEventsAreDroppedWithAWarning) {
    ZentrovaJSONRPC rpc;
    rpc.processCommand(R"({"method":"addEventListener","params":{"objectURI":"rpc","eventName":"*"}})");
    emit("rpc", "tick");
    test::waitForQueuedEvents();
    EXPECT_TRUE(log_.contains("[ZentrovaJSONRPC] No event callback set, event not forwarded."));
    EXPECT_TRUE(log_.contains("[ZentrovaJSONRPC] Event '*' fired on object 'rpc'"));
    EXPECT_EQ(rpc.processCommand(R"({"method":"getValue","params":{"objectURI":"rpc","key":"level"}})"),
              R"({"jsonrpc":"2.0","result":3})");
}

TEST_F(ZentrovaJSONRPCTest, DestroyingTheProcessorRemovesItsListeners) {
    int delivered = 0;
    {
        ZentrovaJSONRPC rpc;
        rpc.setEventCallback([&](const std::string& text) {
            if (text.find("queued-events-marker") == std::string::npos)
                ++delivered;
        });
        rpc.processCommand(R"({"method":"addEventListener","params":{"objectURI":"rpc","eventName":"tick"}})");
        rpc.processCommand(R"({"method":"addEventListener","params":{"objectURI":"*","eventName":"*"}})");
        emit("rpc", "tick");
        test::waitForQueuedEvents();
        EXPECT_EQ(delivered, 2);
    }
    emit("rpc", "tick");
    test::waitForQueuedEvents();
    EXPECT_EQ(delivered, 2);
    EXPECT_FALSE(target_.removeEventListener(1));
    EXPECT_TRUE(Zentrova::removeEventListener("*", 1).isError());
    EXPECT_FALSE(log_.contains("Error removing event listener"));
}

TEST_F(ZentrovaJSONRPCTest, ListenerRemovedOnRequestIsNotRemovedAgain) {
    {
        ZentrovaJSONRPC rpc;
        rpc.processCommand(R"({"method":"addEventListener","params":{"objectURI":"rpc","eventName":"tick"}})");
        EXPECT_EQ(rpc.processCommand(R"({"method":"removeEventListener","params":{"objectURI":"rpc","listenerID":1}})"),
                  R"({"jsonrpc":"2.0","result":null})");
        EXPECT_EQ(rpc.processCommand(R"({"method":"removeEventListener","params":{"objectURI":"rpc","listenerID":1}})"),
                  R"({"error":{"code":-32000,"message":"Could not remove listener with ID: 1"},"jsonrpc":"2.0"})");
    }
    EXPECT_FALSE(log_.contains("Error removing event listener"));
}

TEST_F(ZentrovaJSONRPCTest, TearDownFollowsTheObjectNotItsOldName) {
    int delivered = 0;
    auto other = std::make_unique<test::RpcTarget>("other");
    std::unique_ptr<test::RpcTarget> impostor;
    {
        ZentrovaJSONRPC rpc;
        rpc.setEventCallback([&](const std::string&) { ++delivered; });
        rpc.processCommand(R"({"method":"addEventListener","params":{"objectURI":"rpc","eventName":"tick"}})");
        rpc.processCommand(R"({"method":"addEventListener","params":{"objectURI":"other","eventName":"tick"}})");
        // The first object is renamed and a new one takes its old name with a listener of the same
        // ID; the second object is destroyed.
        ASSERT_TRUE(Zentrova::setValue("rpc", "objectID", ZVAny("renamed")).isSuccess());
        impostor = std::make_unique<test::RpcTarget>("rpc");
        ASSERT_EQ(impostor->addEventListener("tick", [](const std::string&, const ZVAny&) {}), 1u);
        other.reset();
        emit("renamed", "tick");
        test::waitForQueuedEvents();
        EXPECT_EQ(delivered, 1);
    }
    emit("renamed", "tick");
    test::waitForQueuedEvents();
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(impostor->removeEventListener(1));
    EXPECT_FALSE(log_.contains("Error removing event listener"));
}

// Only requests that read a small value, set a value set at once or add or remove a listener count
// as answered at once, and only as whole, short request objects: a caller that must never wait
// runs these itself.
TEST(ZentrovaJSONRPCQuickRequests, OnlyShortValueReadsSettingsAndListenerChangesAnswerAtOnce) {
    const auto request = [](const std::string& method, const std::string& extra = "") {
        return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":{"objectURI":"zentrova")" + extra +
               "}}";
    };
    struct Case {
        std::string text;
        bool quick;
    };
    const std::vector<Case> cases = {
        {request("getValue", R"(,"key":"buildNumber")"), true},
        {request("addEventListener", R"(,"eventName":"*")"), true},
        {request("removeEventListener", R"(,"listenerID":1)"), true},
        {request("callAction", R"(,"action":"process")"), false},
        // Set at once, and refused: the log level is a name.
        {request("setValue", R"(,"key":"logLevel","value":1)"), true},
        {R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{}}})", false},
        {request("getValue", R"(,"key":")" + std::string(ZentrovaJSONRPC::kQuickRequestBytes, 'x') + "\""), false},
        {R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":)", false}, // cut short
        {R"([{"method":"getValue"}])", false},
        {R"({"jsonrpc":"2.0","id":1,"method":7,"params":{}})", false},
        {R"({"jsonrpc":"2.0","id":1,"params":{"method":"getValue"}})", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ZentrovaJSONRPC processor;
        EXPECT_EQ(processor.processQuickCommand(c.text).has_value(), c.quick) << c.text.substr(0, 120);
    }
}

// A caller that must never wait answers a request itself only when it finishes at once: reads and
// listener changes as above, and setting a value its object says it sets at once. Those get the
// very reply the long way gives; every other request is left alone, with nothing done.
TEST(ZentrovaJSONRPCQuickRequests, QuickCommandsAnswerAsTheLongWayAndLeaveTheRestUndone) {
    test::RpcTarget target("quick-rpc");
    // A fader: its gain is a word stored. Nodes are made once the SDK is up.
    if (!ZentrovaSDK::isInitialized())
        ASSERT_TRUE(Zentrova::initialize(ZVAnyMap{}).isSuccess());
    GainNode gain{ZVAnyMap()};
    gain.setObjectID("quick-gain");
    ZentrovaObjectStore::getInstance().addObject(&gain);
    const std::string temporaryBefore = ZentrovaSDK::getTemporaryDirectoryPath();
    const auto set = [](const std::string& target, const std::string& key, const std::string& value) {
        return R"({"jsonrpc":"2.0","id":"s","method":"setValue","params":{"objectURI":")" + target +
               R"(","key":")" + key + R"(","value":)" + value + "}}";
    };
    struct Case {
        std::string text;
        bool quick;
    };
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {set("zentrova", "hostAppVersion", R"("quick \"one\"")"), true},
        {R"({"id":2,"method":"setValue","params":{"objectID":"zentrova","key":"hostAppVersion","value":"by id"}})", true},
        {set("quick-gain", "gain", "0.25"), true},
        {set("quick-gain", "rampDurationMs", "5"), true},
        {set("quick-gain", "gain", R"("loud")"), true},
        // Refused all the same, at once: the reply names what is missing.
        {R"({"id":3,"method":"setValue","params":{"objectURI":"zentrova","key":"hostAppVersion"}})", true},
        // Creates a directory.
        {set("zentrova", "tempDirPath", R"("/nowhere-quick")"), false},
        // An object that says nothing of its keys, one that is not there, members of the wrong type.
        {set("quick-rpc", "level", "9"), false},
        {set("no-such-object", "hostAppVersion", R"("x")"), false},
        {R"({"id":4,"method":"setValue","params":{"objectURI":"zentrova","key":7,"value":"x"}})", false},
        {R"({"id":5,"method":"setValue","params":{"objectURI":1,"key":"hostAppVersion","value":"x"}})", false},
        {R"({"id":6,"method":"setValue","params":"zentrova"})", false},
        {R"({"id":7,"method":"callAction","params":{"objectURI":"quick-rpc","actionName":"echo"}})", false},
        {set("zentrova", "hostAppVersion", R"(")" + std::string(ZentrovaJSONRPC::kQuickRequestBytes, 'x') + "\""),
         false},
        {R"({"id":8,"method":"setValue","params":{"objectURI":"zentrova","key":"hostAppVersion","value":)", false},
        {"", false},
        // Reads and sets of the usual flat form, answered from their text's views, against the
        // document's way: ids of every kind, members in any order and spacing, both targets,
        // refusals, values of each type.
        {R"({"jsonrpc":"2.0","id":"a b","method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {R"({"id":-12,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {R"({"id":1.50,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {R"({"id":2e3,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {R"({"id":null,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {R"({"id":true,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {R"({"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {" { \"params\" : { \"key\" : \"buildNumber\" , \"objectURI\" : \"zentrova\" } ,\n"
         " \"method\" : \"getValue\" , \"extra\" : [1], \"id\" : 9 } ", true},
        {R"({"id":10,"method":"getValue","params":{"objectURI":"zentrova","objectID":"quick-gain","key":"gain"}})", true},
        {R"({"id":11,"method":"getValue","params":{"objectID":"quick-gain","key":"gain"}})", true},
        {R"({"id":12,"method":"getValue","params":{"objectURI":"no-such-object","key":"gain"}})", true},
        // A key its object does not say it reads at once, whatever it answers.
        {R"({"id":13,"method":"getValue","params":{"objectURI":"quick-gain","key":"noSuchKey"}})", false},
        {R"({"id":14,"method":"getValue","params":{"objectURI":"quick-gain"}})", true},
        {R"({"id":15,"method":"getValue","params":{"key":"gain"}})", true},
        {R"({"id":16,"method":"getValue","params":{"objectURI":"quick-gain","key":"x","key":"gain"}})", true},
        {R"({"id":17,"method":"getValue","params":{"objectURI":"quick-gain","key":"g\u0061in"}})", true},
        {R"({"id":{"n":1},"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})", true},
        {R"({"id":18,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"},"id":19})", true},
        {set("quick-gain", "rampDurationMs", "-3"), true},
        {set("quick-gain", "rampDurationMs", "7.5"), true},
        {set("quick-gain", "rampDurationMs", "1e1"), true},
        {set("quick-gain", "rampDurationMs", "true"), true},
        {set("quick-gain", "rampDurationMs", "null"), true},
        {set("quick-gain", "rampDurationMs", "123456789012345678901"), true},
        {set("quick-gain", "gain", R"({"n":1})"), true},
        {set("zentrova", "hostAppVersion", R"("plain")"), true},
        {set("quick-gain", "rampDurationMs", "5"), true},
    };
    for (const Case& c : cases) {
        ZentrovaSDK::setHostAppVersion("before");
        ZentrovaJSONRPC quick;
        const std::optional<std::string> reply = quick.processQuickCommand(c.text);
        ASSERT_EQ(reply.has_value(), c.quick) << c.text.substr(0, 120);
        if (!c.quick) {
            EXPECT_EQ(ZentrovaSDK::getHostAppVersion(), "before") << c.text.substr(0, 120);
            EXPECT_EQ(ZVAny::convert<int>(target.level), 3) << c.text.substr(0, 120);
            EXPECT_EQ(ZentrovaSDK::getTemporaryDirectoryPath(), temporaryBefore);
            continue;
        }
        const std::string afterQuick = ZentrovaSDK::getHostAppVersion();
        ZentrovaSDK::setHostAppVersion("before");
        ZentrovaJSONRPC longWay;
        EXPECT_EQ(*reply, longWay.processCommand(c.text)) << c.text.substr(0, 120);
        EXPECT_EQ(afterQuick, ZentrovaSDK::getHostAppVersion()) << c.text.substr(0, 120);
    }
    EXPECT_EQ(gain.getGain(), 0.25f);
    EXPECT_EQ(gain.getRampDurationMs(), 5u);
    ZentrovaJSONRPC check;
    EXPECT_EQ(check.processQuickCommand(set("zentrova", "hostAppVersion", R"("quick \"one\"")")),
              R"({"id":"s","jsonrpc":"2.0","result":null})");
    EXPECT_EQ(ZentrovaSDK::getHostAppVersion(), "quick \"one\"");
}

// A value is read at once only when its object knows it is small before reading it: the host
// version while its text cannot pass the mark written (each byte may be escaped as six). A longer
// one is left, read nothing, to the long way, whose form that leaves bulk hands back what writes
// the very reply the long way gives, with its length about, once the text is over the mark.
TEST(ZentrovaJSONRPCQuickRequests, OnlyAValueKnownSmallIsReadAtOnceAndALargeOneIsLeftToItsCaller) {
    if (!ZentrovaSDK::isInitialized())
        ASSERT_TRUE(Zentrova::initialize(ZVAnyMap{}).isSuccess());
    const std::string before = ZentrovaSDK::getHostAppVersion();
    constexpr std::size_t kMark = ZentrovaJSONRPC::kQuickReplyBytes;
    constexpr std::size_t kLongestAtOnce = kMark / 6;
    const std::string requests[] = {
        R"({"jsonrpc":"2.0","id":7,"method":"getValue","params":{"objectURI":"zentrova","key":"hostAppVersion"}})",
        // An extra member the flat reading leaves to the parsed document.
        R"({"jsonrpc":"2.0","id":7,"method":"getValue","params":{"objectURI":"zentrova","key":"hostAppVersion"},"x":[1]})",
    };
    struct Case {
        std::size_t length; // the value's text is the version and its quotes
        bool atOnce;
        bool left;
    };
    for (const std::string& get : requests) {
        for (const Case c : {Case{kLongestAtOnce, true, false}, Case{kLongestAtOnce + 1, false, false},
                             Case{kMark - 2, false, false}, Case{kMark - 1, false, true},
                             Case{4 * 1024 * 1024, false, true}}) {
            ZentrovaSDK::setHostAppVersion(std::string(c.length, 'v'));
            ZentrovaJSONRPC longWay;
            const std::string expected = longWay.processCommand(get);
            ASSERT_NE(expected.find(R"("result":"vvv)"), std::string::npos) << expected.substr(0, 100);
            ZentrovaJSONRPC quick;
            const std::optional<std::string> plain = quick.processQuickCommand(get);
            EXPECT_EQ(plain.has_value(), c.atOnce) << c.length;
            if (plain)
                EXPECT_EQ(*plain, expected);
            ZentrovaJSONRPC::Answer answer = quick.processCommandLeavingBulk(get, kMark);
            ASSERT_EQ(static_cast<bool>(answer.finish), c.left) << c.length;
            if (c.left) {
                EXPECT_TRUE(answer.text.empty());
                EXPECT_GE(answer.finishBytes, expected.size() - 8) << c.length;
                EXPECT_LE(answer.finishBytes, expected.size() + 8) << c.length;
                EXPECT_EQ(answer.finish(), expected) << c.length;
            } else {
                EXPECT_EQ(answer.text, expected);
            }
        }
    }
    ZentrovaSDK::setHostAppVersion(before);
}

// The least a value read's reply takes, which a server weighs against its room before a byte of
// the value is copied, is the size of what the object answers, for every key the root answers at
// once: a name or an ID counts its text as a version does, and no key is left at nothing.
TEST(ZentrovaJSONRPCQuickRequests, TheLeastAValueReadTakesIsItsAnswersOwnSize) {
    if (!ZentrovaSDK::isInitialized())
        ASSERT_TRUE(Zentrova::initialize(ZVAnyMap{}).isSuccess());
    const std::string before = ZentrovaSDK::getHostAppVersion();
    ZentrovaSDK::setHostAppVersion("a version");
    int textsReadAtOnce = 0;
    for (const char* key : {"objectID", "objectType", "logLevel", "androidNativeLibraryDir", "hostAppVersion",
                            "appID", "versionName", "buildNumber", "maxNumberOfFrames", "isInitialized",
                            "hasActions", "tempDirPath", "apiURL", "engines", "loadedExtensions", "appSecret"}) {
        const std::string get = R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":")" +
                                std::string(key) + R"("}})";
        ZentrovaJSONRPC rpc;
        JsonRpcRequest request(get);
        const uint64_t least = rpc.leastReplyBytes(request);
        const nlohmann::json reply = nlohmann::json::parse(rpc.processCommand(get));
        if (!reply.contains("result")) {
            EXPECT_EQ(least, 0u) << key; // a refusal's text is no value's
            continue;
        }
        const std::string value = reply["result"].dump();
        EXPECT_LE(least, value.size()) << key;
        if (rpc.processQuickCommand(get) && reply["result"].is_string()) {
            EXPECT_EQ(least, value.size()) << key;
            ++textsReadAtOnce;
        }
    }
    EXPECT_GE(textsReadAtOnce, 5);
    ZentrovaSDK::setHostAppVersion(before);
}

} // namespace
