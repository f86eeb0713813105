/*
 * Loads streams from the local test server through an AudioStreamer and checks that the network
 * policy decides which hosts are fetched, for the first URL as well as for a redirect. Loading is
 * asynchronous, so the fixture polls for one of two outcomes: queued packets, or a refusal in the
 * log. The policy has to be set before the load it is meant to govern.
 */
#include <zentrova/media/stream/AudioDownloader.h>

#include <zentrova/core/NetworkPolicy.h>

#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class AudioDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { streamServer(); }
    // The policy is set through static calls and outlives a test; clearing it here, which also
    // happens after a failed ASSERT, keeps it from the next one.
    void TearDown() override { NetworkPolicy::clear(); }

    static NetworkPolicy::Settings allowing(std::vector<std::string> hosts) {
        NetworkPolicy::Settings settings;
        settings.internalFetchHosts = std::move(hosts);
        return settings;
    }

    // Packets reached the streamer within 10 s.
    static bool streams(AudioStreamer& streamer) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (streamer.getQueuedPacketCount() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return streamer.getQueuedPacketCount() > 0;
    }

    // The refusal was logged within 10 s, and no byte of the stream came.
    static bool refused(AudioStreamer& streamer, CapturedLog& log, const std::string& host) {
        // The " (" after the host makes the match cover the end of the name; the text that follows
        // it is not compared.
        const std::string line = "the network policy refuses " + host + " (";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!log.capture.contains(line) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return log.capture.contains(line) && streamer.getQueuedPacketCount() == 0;
    }
};

} // namespace

TEST_F(AudioDownloaderTest, UnderThePolicyAStreamOnThisMachineIsNotFetchedUnlessItsHostIsAllowed) {
    const std::string stream = streamServer().http("/icy/tone1k.mp3?bps=16000");
    {
        // An empty list is still a policy, one that names no internal host, unlike clear() in the
        // last block.
        NetworkPolicy::set(allowing({}));
        CapturedLog log;
        auto streamer = AudioStreamer::create();
        // The load itself succeeds even here; the refusal shows up later, in the log.
        ASSERT_TRUE(streamer->load(stream));
        EXPECT_TRUE(refused(*streamer, log, "127.0.0.1"));
    }
    {
        NetworkPolicy::set(allowing({"127.0.0.1"}));
        auto streamer = AudioStreamer::create();
        ASSERT_TRUE(streamer->load(stream));
        EXPECT_TRUE(streams(*streamer)) << "a host the policy names";
    }
    {
        NetworkPolicy::clear();
        auto streamer = AudioStreamer::create();
        ASSERT_TRUE(streamer->load(stream));
        EXPECT_TRUE(streams(*streamer)) << "without a policy";
    }
}

TEST_F(AudioDownloaderTest, ARedirectIsCheckedLikeTheFirstURL) {
    // The allowed host sends the player on to another name for this machine.
    NetworkPolicy::set(allowing({"127.0.0.1"}));
    CapturedLog log;
    auto streamer = AudioStreamer::create();
    ASSERT_TRUE(streamer->load(streamServer().http("/away/localhost/icy/tone1k.mp3?bps=16000")));
    // The policy lists the address but not the name, so the refusal must name "localhost", the
    // host of the second URL.
    EXPECT_TRUE(refused(*streamer, log, "localhost"));
}
