/*
 * Checks small Foundation-style services against what the process and the system really show:
 * threads, operation queues, bundle resources, the temporary directory, logging and network
 * interfaces. Tests that need input create it themselves, such as a scratch directory of resource
 * files or a capture of standard error, and then compare returned text or paths. The main bundle
 * is shared by the process, so its test clears the resource path at the end.
 */
#include <zentrova/platform/sim/foundation/Bundle.h>
#include <zentrova/platform/sim/foundation/NSLog.h>
#include <zentrova/platform/sim/foundation/NSTemporaryDirectory.h>
#include <zentrova/platform/sim/foundation/OperationQueue.h>
#include <zentrova/platform/sim/foundation/Thread.h>
#include <zentrova/platform/sim/net/InterfaceAddresses.h>

#include <tests/core/ScratchDirectory.h>
#include <tests/support/OutputCapture.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zentrova::sim {
namespace {

TEST(Thread, TheMainThreadIsTheProcessesFirst) {
    EXPECT_TRUE(Thread::isMainThread());
    // Starts as true so that the check fails unless the thread really wrote false. The join comes
    // before the reads, so both variables are settled.
    bool other = true;
    std::string description;
    std::thread([&] {
        other = Thread::isMainThread();
        Thread::setCurrentName("worker");
        description = Thread::currentDescription();
    }).join();
    EXPECT_FALSE(other);
    EXPECT_NE(description.find("name = worker}"), std::string::npos) << description;
    EXPECT_NE(Thread::currentDescription().find("{number = 1, "), std::string::npos);
}

TEST(OperationQueue, OperationsKnowTheirQueueItsNameAndItsUnderlyingQueue) {
    OperationQueue queue;
    // rfind from position 0 matches only at the start, making this a prefix test: an unnamed queue
    // has a default name that ends in a varying address.
    EXPECT_EQ(queue.name().rfind("NSOperationQueue 0x", 0), 0u) << queue.name();
    queue.setName("Work");
    std::vector<std::string> seen;
    queue.addOperation([&] { seen.push_back(OperationQueue::currentQueue() == &queue ? OperationQueue::currentQueue()->name() : "?"); });
    // The vector has no lock; waiting here finishes the first operation before the queue is
    // changed and the second one appends.
    queue.waitUntilAllOperationsAreFinished();

    auto underlying = DispatchQueue::make("under");
    queue.setUnderlyingQueue(underlying);
    queue.addOperation([&] { seen.push_back(DispatchQueue::currentLabel()); });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(seen, (std::vector<std::string>{"Work", "under"}));
    EXPECT_EQ(OperationQueue::currentQueue(), nullptr);
}

TEST(Bundle, FindsPlainResourceNamesAndTranslatesFromItsStringTables) {
    test::ScratchDirectory resources;
    resources.write("click.wav", "x");
    // Covers both comment styles, escaped quotes, missing spaces around the equals sign and a \U
    // escape.
    resources.write("Localizable.strings",
                    "/* errors */\n\"Room is missing opentok credentials\" = \"Raum ohne \\\"Zugang\\\"\";\n"
                    "// more\n\"tick\"=\"\\U2713\";\n");
    resources.write("Other.strings", "\"a\" = \"b\";");
    Bundle& bundle = Bundle::main();
    bundle.setResourcePath(resources.path());

    EXPECT_EQ(bundle.pathForResource("click", "wav"), resources / "click.wav");
    EXPECT_EQ(bundle.pathForResource("missing", "wav"), "");
    // Names that would climb out of the resource directory give an empty path, as a missing file
    // does, even for the existing parent directory.
    EXPECT_EQ(bundle.pathForResource("../click", "wav"), "");
    EXPECT_EQ(bundle.pathForResource("..", ""), "");

    EXPECT_EQ(bundle.localizedString("Room is missing opentok credentials"), "Raum ohne \"Zugang\"");
    // Code point 2713 (hex) becomes three UTF-8 bytes: E2 carries the top four bits, 9C the next
    // six and 93 the last six.
    EXPECT_EQ(bundle.localizedString("tick"), "\xE2\x9C\x93");
    // A missing key comes back as itself unless a fallback is given; the third argument picks the
    // table, here Other.strings.
    EXPECT_EQ(bundle.localizedString("unknown"), "unknown");
    EXPECT_EQ(bundle.localizedString("unknown", "fallback"), "fallback");
    EXPECT_EQ(bundle.localizedString("a", "", "Other"), "b");

    bundle.setResourcePath("");
    // Clearing the path also drops the loaded translations, so a key found a moment ago now
    // returns itself.
    EXPECT_EQ(bundle.localizedString("tick"), "tick");
    EXPECT_EQ(bundle.pathForResource("click", "wav"), "");
}

TEST(NSTemporaryDirectory, IsOnePrivateDirectoryEndingInASlash) {
    const std::string path = NSTemporaryDirectory();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    EXPECT_EQ(path, NSTemporaryDirectory());
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask removes the file type bits but keeps setuid, setgid and sticky: a mode of 040700
    // becomes 0700, access for the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ::rmdir(path.c_str()); // empty unless another test put something there
}

TEST(NSLog, WritesOneLineToStandardError) {
    test::OutputCapture capture(2);
    NSLog("Error converting dictionary to JSON: %s", "Invalid (non-string) key in JSON dictionary");
    const std::string text = capture.finish();
    // The prefix holds the process id after a bracket; the rest of it varies, so only this part
    // and the tail are compared.
    EXPECT_NE(text.find("[" + std::to_string(::getpid()) + ":"), std::string::npos) << text;
    const std::string tail = "] Error converting dictionary to JSON: Invalid (non-string) key in JSON dictionary\n";
    // Guards the subtraction below, which would wrap around for a shorter text and make substr
    // throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(InterfaceAddresses, ListTheLoopbackAddress) {
    std::vector<InterfaceAddress> addresses;
    ASSERT_TRUE(InterfaceAddresses::list(addresses));
    bool loopback = false;
    for (const InterfaceAddress& address : addresses) {
        // The ipv4 field is read only for AF_INET entries; other families are skipped.
        if (address.family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &address.ipv4, text, sizeof text);
        loopback = loopback || (address.interfaceName == "lo" && std::string(text) == "127.0.0.1");
    }
    EXPECT_TRUE(loopback);
}

} // namespace
} // namespace zentrova::sim
