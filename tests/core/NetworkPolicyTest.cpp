#include <zentrova/core/NetworkPolicy.h>

#include <gtest/gtest.h>

using namespace zentrova;

namespace {

class NetworkPolicyTest : public ::testing::Test {
protected:
    void TearDown() override { NetworkPolicy::clear(); }
};

TEST_F(NetworkPolicyTest, InternalAddressesAreLoopbackLinkLocalAndUnspecifiedInEveryForm) {
    const struct {
        const char* address;
        bool internal;
    } cases[] = {
        {"127.0.0.1", true},         {"127.255.255.254", true},   {"::1", true},
        {"169.254.169.254", true},   {"fe80::1", true},           {"fe80::1%2", true},
        {"0.0.0.0", true},           {"0.1.2.3", true},           {"::", true},
        {"::ffff:127.0.0.1", true},  {"::ffff:169.254.1.1", true}, {"::ffff:0.0.0.0", true},
        {"10.0.0.1", false},         {"192.168.1.10", false},     {"169.253.255.255", false},
        {"128.0.0.1", false},        {"2001:db8::1", false},      {"::ffff:8.8.8.8", false},
        {"localhost", false},        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkPolicy::isInternalAddress(c.address), c.internal) << c.address;
}

TEST_F(NetworkPolicyTest, FetchesAreRefusedOnlyUnderThePolicyAndOnlyForHostsItDoesNotName) {
    NetworkPolicy::clear();
    EXPECT_FALSE(NetworkPolicy::fetchRefusal("127.0.0.1", "127.0.0.1")) << "no policy: the defaults stand";

    NetworkPolicy::Settings settings;
    settings.internalFetchHosts = {"Streams.LAN.", "[::1]", "127.0.0.1"};
    NetworkPolicy::set(settings);
    const auto refusal = NetworkPolicy::fetchRefusal("evil.example", "169.254.169.254");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("evil.example (169.254.169.254)"), std::string::npos) << *refusal;
    EXPECT_TRUE(NetworkPolicy::fetchRefusal("localhost", "127.0.0.1")) << "allowing an address allows no name";
    EXPECT_TRUE(NetworkPolicy::fetchRefusal("127.0.0.2", "127.0.0.2"));
    EXPECT_FALSE(NetworkPolicy::fetchRefusal("streams.lan", "127.0.0.1"));
    EXPECT_FALSE(NetworkPolicy::fetchRefusal("::1", "::1"));
    EXPECT_FALSE(NetworkPolicy::fetchRefusal("127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE(NetworkPolicy::fetchRefusal("example.org", "93.184.216.34")) << "the world stays reachable";
}

} // namespace
