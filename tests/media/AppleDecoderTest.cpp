/*
 * Checks a decoder that appends interleaved float samples to the caller's vector and reports rate
 * and channel count through references. Good input is generated with sox in three container
 * formats. Bad input must return false, leave the caller's samples and rate as they were and log
 * exactly one error that carries a reason.
 */
#include <zentrova/media/AppleDecoder.h>

#include "../support/CapturingLogDestination.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::test;

TEST(AppleDecoder, DecodesWhatThePlatformReaderReadsAndAppends) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    for (const char* name : {"tone.wav", "tone.flac", "tone.aiff"}) {
        SCOPED_TRACE(name);
        ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", dir.file(name), "synth", "0.5",
                                 "sine", "440", "vol", "0.5"});
        std::vector<float> samples = {0.75f};
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(AppleDecoder::decode(dir.file(name), samples, rate, channels));
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(channels, 2u);
        // Half a second at 48000 Hz is 24000 frames of two samples, behind the one sample that was
        // there before the call.
        ASSERT_EQ(samples.size(), 1u + 2 * 24000);
        EXPECT_EQ(samples[0], 0.75f);
    }
}

TEST(AppleDecoder, FailuresNameThePlatformDescription) {
    TemporaryDirectory dir;
    ASSERT_TRUE(writeBytes(dir.file("page.m4a"), {'<', 'h', 't', 'm', 'l', '>'}));
    // Three ways to fail: no file at all, HTML bytes under an audio extension, and a directory.
    for (const std::string& path : {dir.file("missing.wav"), dir.file("page.m4a"), dir.path()}) {
        CapturingLogDestination log;
        std::vector<float> samples = {1.0f};
        unsigned rate = 3, channels = 4;
        EXPECT_FALSE(AppleDecoder::decode(path, samples, rate, channels));
        EXPECT_EQ(samples, std::vector<float>{1.0f});
        EXPECT_EQ(rate, 3u);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].first, LogLevel::Error);
        const std::string prefix = "[AppleDecoder] Could not init audio file for reading: ";
        // rfind with position 0 can match only at the start, so 0 means that the message begins
        // with the prefix. The size check below demands some text after it.
        EXPECT_EQ(log.lines()[0].second.rfind(prefix, 0), 0u) << log.lines()[0].second;
        EXPECT_GT(log.lines()[0].second.size(), prefix.size());
    }
}
