#pragma once

// Fixtures of the stream player tests: the HTTP test server with MP3s made by sox and lame, a
// direct feed of MP3 bytes into a streamer (standing in for the delivery thread), and measurements
// of interleaved 16-bit or float audio.

#include <zentrova/media/stream/AudioStreamer.h>

#include <zentrova/core/Logger.h>

#include "../../support/CapturingLogDestination.h"
#include "../../support/StreamTestServer.h"
#include "../MediaSdk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zentrova::test {

// Seconds of each step of "steps.mp3": second k holds a sine of stepFrequency(k).
inline double stepFrequency(int k) {
    return 400.0 + 200.0 * k;
}

// The server, with its MP3s made once per program: "tone1k.mp3" (8 s of 1 kHz at amplitude 0.5,
// 44.1 kHz stereo) and "steps.mp3" (12 one-second steps, 44.1 kHz stereo), 128 kbit/s; and
// "tone22k.mp3" (3 s of 500 Hz, 22.05 kHz mono, 32 kbit/s).
inline StreamTestServer& streamServer() {
    static StreamTestServer server;
    static const bool made = [] {
        const std::string wav = server.files().file("x.wav");
        ToolResult a = runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "8", "sine", "1000",
                                "vol", "0.5"});
        ToolResult b = runTool({"lame", "--quiet", "-b", "128", wav, server.files().file("tone1k.mp3")});
        std::vector<std::string> steps = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav};
        for (int k = 0; k < 12; ++k) {
            if (k > 0)
                steps.push_back(":");
            for (const std::string& word : {std::string("synth"), std::string("1"), std::string("sine"),
                                            std::to_string(stepFrequency(k)), std::string("vol"), std::string("0.5")})
                steps.push_back(word);
        }
        ToolResult c = runTool(steps);
        ToolResult d = runTool({"lame", "--quiet", "-b", "128", wav, server.files().file("steps.mp3")});
        ToolResult e = runTool({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "3", "sine", "500"});
        ToolResult f = runTool({"lame", "--quiet", "-b", "32", wav, server.files().file("tone22k.mp3")});
        return a.exitCode == 0 && b.exitCode == 0 && c.exitCode == 0 && d.exitCode == 0 && e.exitCode == 0 &&
               f.exitCode == 0;
    }();
    EXPECT_TRUE(made) << "sox or lame could not make the stream files";
    return server;
}

// Frequency (rising zero crossings) and RMS of channel `channel` of interleaved stereo.
template <typename T>
void measureTone(const T* stereo, size_t frames, int channel, double rate, double& frequency, double& rms) {
    size_t crossings = 0, first = 0, last = 0;
    double sum = 0.0;
    for (size_t i = 1; i < frames; ++i) {
        const double a = double(stereo[2 * (i - 1) + channel]), b = double(stereo[2 * i + channel]);
        if (a < 0 && b >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
        sum += b * b;
    }
    frequency = crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0.0;
    rms = frames > 1 ? std::sqrt(sum / double(frames - 1)) : 0.0;
}

// Captures every log line (debug and up) while it lives.
class CapturedLog {
public:
    CapturedLog() : oldLevel_(Logger::getLogLevel()), oldDestination_(Logger::getLogDestination()) {
        Logger::setLogLevel(LogLevel::Debug);
        Logger::setLogDestination(&capture);
    }
    ~CapturedLog() {
        Logger::setLogDestination(oldDestination_);
        Logger::setLogLevel(oldLevel_);
    }
    CapturingLogDestination capture;

private:
    LogLevel oldLevel_;
    LogDestination* oldDestination_;
};

// The bytes of one server file.
inline std::vector<uint8_t> streamFileBytes(const std::string& name) {
    return readBytes(streamServer().files().file(name));
}

} // namespace zentrova::test
