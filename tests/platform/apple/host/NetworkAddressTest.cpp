#include <zentrova/platform/apple/host/NetworkAddress.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace zentrova {
namespace {

// Runs a shell command; its standard output and whether it succeeded.
bool run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    return status == 0;
}

// A network namespace of its own with a veth pair whose one end is named "en0"; deleted at the end.
// Nothing is ever sent through it.
class Namespace {
public:
    Namespace() : name_("zvtest" + std::to_string(::getpid())) {
        run("ip netns del " + name_);
        made_ = run("ip netns add " + name_) && run("ip -n " + name_ + " link add en0 type veth peer name en0peer");
    }
    ~Namespace() { run("ip netns del " + name_); }

    bool made() const { return made_; }
    const std::string& name() const { return name_; }

    bool ip(const std::string& arguments, std::string* output = nullptr) const {
        return run("ip -n " + name_ + " " + arguments, output);
    }

    // What getWiFiIPAddress() answers from a thread that entered the namespace (a thread's network
    // namespace is its own; the rest of the process stays where it is).
    std::string wifiAddressInside() const {
        std::string answer = "(namespace not entered)";
        std::thread inside([&] {
            const int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            if (::setns(fd, CLONE_NEWNET) == 0)
                answer = NetworkAddress::getWiFiIPAddress();
            ::close(fd);
        });
        inside.join();
        return answer;
    }

private:
    std::string name_;
    bool made_ = false;
};

TEST(NetworkAddress, AnswersTheLoopbackAddressAndErrorForAnUnknownInterface) {
    EXPECT_EQ(NetworkAddress::getWiFiIPAddress("lo"), "127.0.0.1");
    EXPECT_EQ(NetworkAddress::getWiFiIPAddress("zv-no-such-if"), "error");
    EXPECT_EQ(NetworkAddress::wifiInterfaceName(), "en0");
    NetworkAddress::setWiFiInterfaceName("lo");
    EXPECT_EQ(NetworkAddress::getWiFiIPAddress(), "127.0.0.1");
    NetworkAddress::setWiFiInterfaceName("en0");
}

TEST(NetworkAddress, AnswersTheLastAddressListedForEn0InANamespace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root; run the tests as root to cover en0";
    Namespace ns;
    if (!ns.made())
        GTEST_SKIP() << "could not make a network namespace with 'ip netns add' (iproute2, CAP_SYS_ADMIN)";

    EXPECT_EQ(ns.wifiAddressInside(), "error"); // en0 without an IPv4 address

    ASSERT_TRUE(ns.ip("addr add 192.0.2.10/24 dev en0"));
    ASSERT_TRUE(ns.ip("addr add 198.51.100.7/24 dev en0"));
    std::string listing;
    ASSERT_TRUE(ns.ip("-4 -o addr show dev en0", &listing));
    // The last "inet a.b.c.d/n" line of ip's listing is the address the system lists last.
    std::istringstream lines(listing);
    std::string line, last;
    while (std::getline(lines, line)) {
        const size_t inet = line.find(" inet ");
        if (inet != std::string::npos)
            last = line.substr(inet + 6, line.find('/', inet) - inet - 6);
    }
    ASSERT_FALSE(last.empty()) << listing;
    EXPECT_EQ(ns.wifiAddressInside(), last);
    EXPECT_EQ(last, "198.51.100.7");

    ASSERT_TRUE(ns.ip("addr flush dev en0"));
    EXPECT_EQ(ns.wifiAddressInside(), "error");
}

} // namespace
} // namespace zentrova
