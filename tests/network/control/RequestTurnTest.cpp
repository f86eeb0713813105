// A control session's turn at having its requests answered, as the request thread walks it: a
// reply left to the bulk thread holds it, and the requests that come meanwhile wait in order.
#include <zentrova/network/RequestTurn.h>

#include <zentrova/engines/JsonRpcRequest.h>
#include <zentrova/network/Outlet.h>
#include <zentrova/network/PendingRequest.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using From = RequestTurn::From;
using Go = RequestTurn::Go;

// Requests of a session whose peer is gone (their outlet has no session), each holding a token
// that counts it among the messages the server holds while it is alive.
class TurnRequests {
public:
    RequestTurn::Waiting make(int id) {
        auto held = std::make_shared<int>(id);
        held_.push_back(held);
        return {std::make_shared<JsonRpcRequest>(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                                 R"(,"method":"getValue","params":{}})"),
                std::make_shared<PendingRequest>(outlet_, std::move(held))};
    }
    // How many of the requests made are still held by anyone.
    int held() const {
        int count = 0;
        for (const auto& token : held_)
            count += token.expired() ? 0 : 1;
        return count;
    }

private:
    std::shared_ptr<Outlet> outlet_ = std::make_shared<Outlet>(nullptr);
    std::vector<std::weak_ptr<int>> held_;
};

std::string idOf(const std::optional<RequestTurn::Waiting>& request) {
    return request ? request->request->idText().value_or("none") : "nothing";
}

TEST(RequestTurn, ARequestThatComesWhileOthersWaitNeverOvertakesThem) {
    // Request 1 leaves its reply to the bulk thread; 2 and 3 come meanwhile. Once that reply is
    // handed over, a request that comes before 2 and 3 have had their turn waits behind them;
    // 2 leaves a reply to the bulk thread too, 4 comes, and then 3 and 4 go in that order.
    TurnRequests requests;
    RequestTurn turn;
    EXPECT_EQ(turn.take(From::NetworkThread), Go::Now);
    EXPECT_EQ(turn.take(From::RequestThread), Go::Now);
    turn.leaveToBulkThread();
    EXPECT_EQ(turn.take(From::NetworkThread), Go::RequestThread);
    ASSERT_EQ(turn.take(From::RequestThread), Go::Behind);
    turn.wait(requests.make(2));
    turn.wait(requests.make(3));
    EXPECT_EQ(idOf(turn.next()), "nothing") << "a request went before the bulk reply was handed over";

    turn.bulkReplyHandedOver();
    EXPECT_EQ(turn.take(From::NetworkThread), Go::RequestThread);
    EXPECT_EQ(turn.take(From::RequestThread), Go::Behind);
    EXPECT_EQ(idOf(turn.next()), "2");
    EXPECT_EQ(turn.take(From::Waiting), Go::Now);
    turn.leaveToBulkThread();
    EXPECT_EQ(idOf(turn.next()), "nothing");
    ASSERT_EQ(turn.take(From::RequestThread), Go::Behind);
    turn.wait(requests.make(4));

    turn.bulkReplyHandedOver();
    EXPECT_EQ(idOf(turn.next()), "3");
    EXPECT_EQ(idOf(turn.next()), "4");
    EXPECT_EQ(idOf(turn.next()), "nothing");
    EXPECT_EQ(turn.take(From::NetworkThread), Go::Now);
    EXPECT_EQ(turn.take(From::RequestThread), Go::Now);
}

TEST(RequestTurn, ASessionThatEndsWithRequestsWaitingLetsGoOfEachOne) {
    // What each waiting request holds of the messages the server counts goes with the session,
    // also while its reply on the bulk thread is still under way.
    TurnRequests requests;
    {
        RequestTurn turn;
        turn.leaveToBulkThread();
        for (int id = 1; id <= 3; ++id)
            turn.wait(requests.make(id));
        EXPECT_EQ(requests.held(), 3);
    }
    EXPECT_EQ(requests.held(), 0);
}

} // namespace
} // namespace zentrova
