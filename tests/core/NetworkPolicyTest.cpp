/*
 * Checks how NetworkPolicy sorts addresses into internal kinds, recognises this machine's own
 * addresses and refuses fetches. A fixed table and the system's interface list supply the
 * addresses. The fetch test brings both together: a host that leads to an internal address, or to
 * one of the machine's own, is refused unless the policy names that host. The policy is static
 * state, so what one test sets would still be in force for the next if it were not cleared.
 */
#include <zentrova/core/NetworkPolicy.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

class NetworkPolicyTest : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves the test body early, so no policy reaches the next
    // test.
    void TearDown() override { NetworkPolicy::clear(); }
};

TEST_F(NetworkPolicyTest, InternalAddressesAreNamedByTheirKindInEveryForm) {
    const struct {
        const char* address;
        const char* kind; // null: an address the world may have
    } cases[] = {
        {"127.0.0.1", "a loopback address"},        {"127.255.255.254", "a loopback address"},
        {"::1", "a loopback address"},              {"::ffff:127.0.0.1", "a loopback address"},
        {"169.254.169.254", "a link-local address"}, {"fe80::1", "a link-local address"},
        {"fe80::1%2", "a link-local address"},      {"febf::1", "a link-local address"},
        {"::ffff:169.254.1.1", "a link-local address"},
        {"0.0.0.0", "an unspecified address"},      {"0.1.2.3", "an unspecified address"},
        {"::", "an unspecified address"},           {"::ffff:0.0.0.0", "an unspecified address"},
        // Private networks, and the shared space carriers put behind their NAT.
        {"10.0.0.1", "a private address"},          {"10.255.255.255", "a private address"},
        {"172.16.0.1", "a private address"},        {"172.31.255.254", "a private address"},
        {"192.168.1.10", "a private address"},      {"192.168.0.0", "a private address"},
        {"fc00::1", "a private address"},           {"fd00::2", "a private address"},
        {"fdff:ffff::1", "a private address"},      {"::ffff:10.1.2.3", "a private address"},
        {"::ffff:172.20.0.1", "a private address"}, {"::ffff:192.168.0.1", "a private address"},
        {"100.64.0.1", "a shared address"},         {"100.127.255.254", "a shared address"},
        {"::ffff:100.100.100.100", "a shared address"},
        {"224.0.0.1", "a multicast address"},       {"239.255.255.250", "a multicast address"},
        {"ff02::1", "a multicast address"},         {"ff05::1:3", "a multicast address"},
        {"::ffff:224.0.0.251", "a multicast address"},
        {"255.255.255.255", "a broadcast address"}, {"::ffff:255.255.255.255", "a broadcast address"},
        // Just outside each range.
        {"9.255.255.255", nullptr},                 {"11.0.0.0", nullptr},
        {"172.15.255.255", nullptr},                {"172.32.0.0", nullptr},
        {"192.167.255.255", nullptr},               {"192.169.0.0", nullptr},
        {"100.63.255.255", nullptr},                {"100.128.0.0", nullptr},
        {"223.255.255.255", nullptr},               {"169.253.255.255", nullptr},
        {"128.0.0.1", nullptr},                     {"fbff:ffff::1", nullptr},
        {"fe00::1", nullptr},                       {"2001:db8::1", nullptr},
        {"::ffff:8.8.8.8", nullptr},                {"93.184.216.34", nullptr},
        {"localhost", nullptr},                     {"", nullptr},
        {"10.0.0.1.example", nullptr},
    };
    for (const auto& c : cases) {
        // No kind becomes "none" on both sides, so a mismatch prints as readable text. The next
        // check holds the yes-or-no form to the same verdict.
        const std::optional<std::string> kind = NetworkPolicy::internalAddressKind(c.address);
        EXPECT_EQ(kind.value_or("none"), c.kind != nullptr ? c.kind : "none") << c.address;
        EXPECT_EQ(NetworkPolicy::isInternalAddress(c.address), c.kind != nullptr) << c.address;
    }
}

// This machine's interfaces and their broadcast addresses, as the system lists them now.
std::vector<std::string> interfaceAddresses(bool broadcast) {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    // A failed listing gives an empty result, which the caller asking for interface addresses must
    // treat as an error, or its loop would pass without checking anything.
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The broadcast field is only meaningful with IFF_BROADCAST set; on a point-to-point link
        // the same storage can hold the peer's address instead.
        const sockaddr* address = broadcast ? ((entry->ifa_flags & IFF_BROADCAST) ? entry->ifa_broadaddr : nullptr)
                                            : entry->ifa_addr;
        // An entry may have no address, or one of another family such as a link-layer address,
        // which the casts below would misread.
        if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        // inet_ntop takes the bare address bytes, not the whole sockaddr, and these lie at a
        // different place in each family's structure.
        const void* bytes = address->sa_family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
        // The text is copied here, so the result stays valid after the list is freed.
        if (::inet_ntop(address->sa_family, bytes, text, sizeof text) != nullptr)
            out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

TEST_F(NetworkPolicyTest, EveryAddressOfEveryInterfaceIsLocal) {
    const std::vector<std::string> addresses = interfaceAddresses(false);
    ASSERT_FALSE(addresses.empty()) << "no interface lists an address";
    for (const std::string& address : addresses) {
        EXPECT_TRUE(NetworkPolicy::isLocalInterfaceAddress(address)) << address;
        // No colon means IPv4, which must also be recognised in its IPv6-mapped form.
        if (address.find(':') == std::string::npos)
            EXPECT_TRUE(NetworkPolicy::isLocalInterfaceAddress("::ffff:" + address)) << address;
    }
    // A machine may have no broadcast address at all, so unlike the list above this one may be
    // empty.
    for (const std::string& address : interfaceAddresses(true))
        EXPECT_TRUE(NetworkPolicy::isLocalInterfaceAddress(address)) << "broadcast " << address;
    for (const char* other : {"93.184.216.34", "2001:db8::dead:beef", "not an address", ""})
        EXPECT_FALSE(NetworkPolicy::isLocalInterfaceAddress(other)) << other;
}

TEST_F(NetworkPolicyTest, FetchesAreRefusedOnlyUnderThePolicyAndOnlyForHostsItDoesNotName) {
    NetworkPolicy::clear();
    EXPECT_FALSE(NetworkPolicy::fetchRefusal("127.0.0.1", "127.0.0.1")) << "no policy: the defaults stand";

    NetworkPolicy::Settings settings;
    // The entries are written differently from the hosts asked for below: case, a trailing dot and
    // the brackets around an IPv6 address make no difference, so "Streams.LAN." admits
    // "streams.lan" and "[::1]" admits "::1".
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

    // Private, shared, multicast and broadcast addresses, and this machine by any address of its
    // own, whatever kind that is.
    for (const char* address : {"10.0.0.7", "172.16.5.5", "192.168.1.1", "100.64.0.1", "fd12::1", "224.0.0.1",
                                "ff02::1", "255.255.255.255", "::ffff:192.168.1.1"}) {
        const auto refused = NetworkPolicy::fetchRefusal("streams.example", address);
        ASSERT_TRUE(refused) << address;
        // rfind from position 0 finds the text only at the very start; the reason follows the
        // colon.
        EXPECT_EQ(refused->rfind("the network policy refuses streams.example (" + std::string(address) + "): ", 0), 0u)
            << *refused;
    }
    EXPECT_NE(NetworkPolicy::fetchRefusal("wifi.example", "10.0.0.7")->find("a private address"), std::string::npos);
    // These may include public addresses, which have no internal kind and are refused only because
    // they belong to this machine.
    for (const std::string& own : interfaceAddresses(false)) {
        EXPECT_TRUE(NetworkPolicy::fetchRefusal("me.example", own)) << own;
        if (own != "127.0.0.1" && own != "::1") // the two the policy names
            EXPECT_TRUE(NetworkPolicy::fetchRefusal(own, own)) << own;
    }
    // The longer list takes effect with the next set. A name is matched whole, so "lan-radio" does
    // not admit "lan-radio.example".
    settings.internalFetchHosts.push_back("lan-radio");
    NetworkPolicy::set(settings);
    EXPECT_FALSE(NetworkPolicy::fetchRefusal("lan-radio", "192.168.1.20")) << "a host the policy names";
    EXPECT_TRUE(NetworkPolicy::fetchRefusal("lan-radio.example", "192.168.1.20"));
}

} // namespace
