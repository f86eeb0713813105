// The host's own output classes, driven directly: what render progress shows when, and how a
// failure and the log lines behind it are said once.
#include "zentrova/RenderProgress.h"
#include "zentrova/StderrLogDestination.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using zentrova::host::RenderProgress;
using zentrova::host::StderrLogDestination;

namespace {

using Clock = RenderProgress::Clock;
using std::chrono::milliseconds;

// Loading the inputs before the first block renders nothing: the clock of the lines starts at
// the first block, so a slow start never shows a line about it.
TEST(RenderProgress, LinesCountFromTheFirstBlock) {
    const Clock::time_point start = Clock::now();
    std::ostringstream plain;
    RenderProgress lines(plain, false, start);
    lines.update(0.01, 0.0, start + milliseconds(2500)); // the first block, after a long load
    lines.update(0.50, 0.0, start + milliseconds(3000));
    EXPECT_EQ(plain.str(), "");
    lines.update(1.20, 0.0, start + milliseconds(3600));
    EXPECT_EQ(plain.str(), "rendered 1.20 s, 0\u00d7 real time\n");
    lines.update(1.30, 0.0, start + milliseconds(4000));
    lines.update(3.60, 0.0, start + milliseconds(4600));
    EXPECT_EQ(plain.str(), "rendered 1.20 s, 0\u00d7 real time\nrendered 3.60 s, 1\u00d7 real time\n");
    lines.close();
    EXPECT_EQ(plain.str().find('\r'), std::string::npos);

    std::ostringstream terminal;
    RenderProgress inPlace(terminal, true, start);
    inPlace.update(0.01, 0.0, start + milliseconds(900));
    inPlace.update(0.02, 0.0, start + milliseconds(950));
    EXPECT_EQ(terminal.str(), "");
    inPlace.update(2.00, 0.0, start + milliseconds(1000));
    EXPECT_EQ(terminal.str(), "\rrendered 2.00 s, 2\u00d7 real time\x1b[K");
    inPlace.close();
    EXPECT_EQ(terminal.str(), "\rrendered 2.00 s, 2\u00d7 real time\x1b[K\r\x1b[K");
}

// A render whose length is known says the share done and, at the pace so far, the time left.
TEST(RenderProgress, AKnownLengthGivesTheShareDoneAndTheTimeLeft) {
    EXPECT_EQ(RenderProgress::describe(2.0, 1.0, 8.0), "rendered 2.00 s of 8.00 s (25.0%), 2\u00d7 real time, 3.0 s left");
    EXPECT_EQ(RenderProgress::describe(60.0, 1.0, 6060.0),
              "rendered 60.00 s of 6060.00 s (1.0%), 60\u00d7 real time, 1:40 left");
    EXPECT_EQ(RenderProgress::describe(10.0, 10.0, 7210.0),
              "rendered 10.00 s of 7210.00 s (0.1%), 1\u00d7 real time, 2:00:00 left");
    // The block that finds the input played out may pass the length: never more than all of it.
    EXPECT_EQ(RenderProgress::describe(8.01, 1.0, 8.0), "rendered 8.01 s of 8.00 s (100.0%), 8\u00d7 real time, 0.0 s left");
    EXPECT_EQ(RenderProgress::describe(2.0, 1.0, 0.0), "rendered 2.00 s, 2\u00d7 real time");

    const Clock::time_point start = Clock::now();
    std::ostringstream plain;
    RenderProgress lines(plain, false, start);
    lines.update(0.01, 4.0, start);
    lines.update(1.00, 4.0, start + milliseconds(1000));
    EXPECT_EQ(plain.str(), "rendered 1.00 s of 4.00 s (25.0%), 1\u00d7 real time, 3.0 s left\n");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Each reason once: the engine's message, made precise by a logged line that tells the same error
// in more detail, then the logged lines that add to it, without their prefixes.
TEST(StderrLogDestination, AFailureIsSaidOnceWithTheLinesThatExplainIt) {
    struct Case {
        const char* what;
        std::vector<std::string> logged;
        std::string message;
        std::string report;
    };
    const Case cases[] = {
        {"a graph that cannot be built",
         {"[AudioGraph] Could not configure audio graph: Could not create connection: Could not find source or "
          "destination node.",
          "[OfflineGraphRenderer] Could not create audio graph: Could not create connection: Could not find source or "
          "destination node."},
         "Could not create audio graph.",
         "Could not create audio graph: Could not create connection: Could not find source or destination node.\n"},
        {"a format no node takes",
         {"[AudioGraph] Could not set audio formats for all nodes: Could not set audio format for node 'v "
          "(Zentrova.VUMeter)': Could not set bus formats for sink node: v (Zentrova.VUMeter)"},
         "Audio graph could not process block 0",
         "Audio graph could not process block 0\nCould not set audio formats for all nodes: Could not set audio "
         "format for node 'v (Zentrova.VUMeter)': Could not set bus formats for sink node: v (Zentrova.VUMeter)\n"},
        {"a file named after its context, lines told twice",
         {"Could not open Wav file: /in.wav", "[AudioPlayer] Failed to initialize memory audio source.",
          "[AudioPlayer] Failed to initialize memory audio source."},
         "Could not load input file: /in.wav",
         "Could not load input file: /in.wav\nCould not open Wav file: /in.wav\nFailed to initialize memory audio "
         "source.\n"},
        {"a write failure told with its reason, then step by step without one",
         {"[RecorderNode] Could not write output file: /o.wav: No space left on device",
          "[RecorderNode] Could not save output file.", "[RecorderNode] Could not save recording to /o.wav",
          "[OfflineGraphRenderer] Could not stop recorder."},
         "Could not write output file: /o.wav",
         "Could not write output file: /o.wav: No space left on device\n"},
        {"nothing logged", {}, "sampleRate value must be set", "sampleRate value must be set\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrLogDestination log;
        log.holdErrors();
        for (const std::string& line : c.logged)
            log.log(zentrova::LogLevel::Error, line);
        EXPECT_EQ(joined(log.takeReport(c.message)), c.report);
        EXPECT_EQ(joined(log.takeReport("again")), "again\n") << "taken once";
    }
}

} // namespace
