// MPEG audio handed over as a WAV file (format tag 0x0055 or 0x0050), or bare under a WAV file's
// name: libsndfile would decode it through a libmpg123 of its own, which cannot be kept quiet and
// prints what it finds damaged to the terminal of whoever runs the host. Each road that reaches
// libsndfile refuses such a file first, naming what it holds, with nothing on standard error.
#include <zentrova/media/AppleDecoder.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/WavDecoder.h>

#include "../support/CapturingLogDestination.h"
#include "../support/MpegInWav.h"
#include "../support/OutputCapture.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

TEST(MpegInWav, EveryRoadToLibsndfileRefusesItNamingWhyWithNothingOnStandardError) {
    TemporaryDirectory dir;
    const std::vector<uint8_t> frames = damagedMpeg(Mp3Encoder::encode(sineShorts(44100, 1, 44100), 44100));
    const std::string inWav = "The file holds MPEG audio in a WAV wrapper, not WAV audio";
    struct File {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string wavReason;      // what the WAV decoder says of it
        std::string platformReason; // what the platform reader says of it
    };
    // An ID3v2 tag of ten empty bytes: libsndfile looks past such tags for the format behind them.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> layer3 = mpegInWav(frames, 0x0055, 44100, 1);
    tagged.insert(tagged.end(), layer3.begin(), layer3.end());
    const File files[] = {
        {"layer3.wav", layer3, inWav, inWav},
        {"tagged.wav", tagged, "The file holds MP3 audio, not WAV", inWav},
        {"mpeg.wav", mpegInWav(frames, 0x0050, 44100, 1), inWav, inWav},
        // The platform reader reads MP3 whatever the file's name, as far as the damaged frames
        // decode, past libsndfile: no reason, the decode succeeds.
        {"bare.wav", frames, "The file holds MP3 audio, not WAV", ""},
    };
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = dir.file(file.name);
        ASSERT_TRUE(writeBytes(path, file.bytes));
        struct Road {
            const char* name;
            std::function<bool()> decode;
            std::string reason;
        };
        std::vector<float> samples;
        unsigned rate = 0, channels = 0;
        const Road roads[] = {
            {"WAV file", [&] { return WavDecoder::decode(path, samples, rate, channels); }, file.wavReason},
            {"WAV bytes", [&] { return WavDecoder::decode(file.bytes, samples, rate, channels); },
             // Bytes that do not begin as WAV are refused by their first bytes alone.
             file.name == "bare.wav" || file.name == "tagged.wav" ? "Could not create Wav reader for audio data"
                                                                  : file.wavReason},
            {"WAV stream",
             [&] {
                 try {
                     WavDecoder stream(path);
                 } catch (const std::runtime_error& e) {
                     Logger::error(e.what());
                     return false;
                 }
                 return true;
             },
             file.wavReason},
            {"platform reader", [&] { return AppleDecoder::decode(path, samples, rate, channels); },
             file.platformReason},
        };
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            samples.clear();
            CapturingLogDestination log(LogLevel::Error);
            OutputCapture err(2);
            const bool decoded = road.decode();
            const std::string printed = err.finish();
            EXPECT_EQ(printed, "");
            if (road.reason.empty()) {
                EXPECT_TRUE(decoded) << (log.lines().empty() ? "" : log.lines().back().second);
                EXPECT_EQ(rate, 44100u);
                EXPECT_GT(samples.size(), 44100u / 2);
                continue;
            }
            EXPECT_FALSE(decoded);
            EXPECT_TRUE(log.contains(road.reason)) << (log.lines().empty() ? "" : log.lines().back().second);
        }
    }
}
