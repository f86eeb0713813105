#include <zentrova/core/KeptRecording.h>

#include "../support/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zentrova::filesystem;
using namespace zentrova::test;

// A kept recording is told by its name alone, wherever it is found: its format, its length, and
// the command that makes a WAV file of it, one of its own beside each recording, which a shell
// runs as it stands whatever the folder's name holds.
TEST(KeptRecording, ItsLineGivesTheCommandThatMakesAWavFileOfIt) {
    TemporaryDirectory dir;
    const std::string folder = dir.file("it's a \"folder\" $HOME");
    std::filesystem::create_directories(folder);
    const std::string name = KeptRecording::fileName("rec 1/x", 2, 2, 8000);
    EXPECT_EQ(name, "unsaved-recording-rec%201%2Fx-2-2ch-8000hz.f32");
    // Distinct recorders, distinct names: none is made from another's by the escaping.
    EXPECT_NE(KeptRecording::fileName("take 1", 1, 2, 8000), KeptRecording::fileName("take_1", 1, 2, 8000));
    EXPECT_NE(KeptRecording::fileName("take%201", 1, 2, 8000), KeptRecording::fileName("take 1", 1, 2, 8000));
    EXPECT_EQ(KeptRecording::fileName("take_1", 1, 2, 8000), "unsaved-recording-take_1-1-2ch-8000hz.f32");
    EXPECT_TRUE(KeptRecording::isFileName(name));
    for (const char* other : {"unsaved-recording-x-1-2ch-8000hz.wav", "unsaved-recording-x-1-0ch-8000hz.f32",
                              "unsaved-recording-x-1.f32", "tmp_recording_4711_1", "unsaved-recording--2ch-8000hz.f32"})
        EXPECT_FALSE(KeptRecording::isFileName(other)) << other;

    const std::string path = folder + "/" + name;
    const std::vector<float> samples(2 * 4000, 0.5f);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    const std::optional<KeptRecording> kept = KeptRecording::atPath(path);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->describeLength(), "0.50 s");
    const std::string described = kept->describe();
    const std::string wav = folder + "/unsaved-recording-rec%201%2Fx-2-2ch-8000hz.wav";
    EXPECT_EQ(described, path + " (0.50 s of 32-bit float samples, 2 channels at 8000 Hz; a WAV of it: sox -t f32 -c "
                                "2 -r 8000 " +
                             KeptRecording::shellQuoted(path) + " " + KeptRecording::shellQuoted(wav) + ")");
    EXPECT_EQ(KeptRecording::shellQuoted("it's"), "'it'\\''s'");

    if (!std::filesystem::exists("/usr/bin/sox"))
        GTEST_SKIP() << "no sox here to run the command";
    const std::string command = described.substr(described.find("sox -t f32"));
    const ToolResult made = runTool({"sh", "-c", command.substr(0, command.size() - 1)}, 60);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ToolResult frames = runTool({"soxi", "-s", wav}, 60);
    EXPECT_EQ(frames.out, "4000\n") << frames.err;
    const ToolResult channels = runTool({"soxi", "-c", wav}, 60);
    EXPECT_EQ(channels.out, "2\n") << channels.err;
}
