/*
 * Lets two threads read the policy without pause while the main thread sets and clears it 2000
 * times, and counts in atomics what they see. Every policy set here has the same content, so a
 * reader that finds other content has met a mixed state. The readers use this function's locals by
 * reference and must be joined before it returns.
 */
#include <zentrova/core/NetworkPolicy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zentrova;

// A host thread sets and clears the policy while network threads read it for every fetch: each
// reader sees one whole policy or none, never a torn one.
TEST(NetworkPolicyThreads, ReadersSeeAWholePolicyWhileTheHostChangesIt) {
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::atomic<int> torn{0};
    std::thread readers[2];
    for (auto& reader : readers) {
        reader = std::thread([&] {
            while (!done.load()) {
                // No policy is a valid answer between a clear and the next set, so only a policy
                // that is present is checked.
                if (const auto policy = NetworkPolicy::current())
                    if (policy->listenHost != "127.0.0.1" || policy->internalFetchHosts.size() != 1)
                        torn.fetch_add(1);
                if (NetworkPolicy::fetchRefusal("localhost", "127.0.0.1"))
                    refused.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        NetworkPolicy::Settings settings;
        settings.listenHost = "127.0.0.1";
        settings.internalFetchHosts = {"streams.lan"};
        NetworkPolicy::set(settings);
        NetworkPolicy::clear();
    }
    // The loop ends with a clear, and the readers may hardly have run by then. A policy left in
    // force gives them something to refuse, and the deadline keeps the wait from hanging.
    NetworkPolicy::Settings settings;
    settings.listenHost = "127.0.0.1";
    settings.internalFetchHosts = {"streams.lan"};
    NetworkPolicy::set(settings);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (refused.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Must come before the joins, since the readers loop until they see it.
    done.store(true);
    for (auto& reader : readers)
        reader.join();
    NetworkPolicy::clear();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(refused.load(), 0) << "the readers saw the policy in force";
}
