// Inputs that cannot be decoded, made by the Debian tools and by hand: a file whose content is
// another format than its name says (a WAV named .mp3 once crashed the host inside the MP3
// decoder), MPEG audio inside a WAV file, text, an empty file. `render` and `play` answer each alike, in one line naming the
// file and why, exit 2, with nothing from a codec library on the terminal; over JSON-RPC a render
// or a player's load of one gets an error reply and the server goes on serving.
#include "HostTest.h"

#include <tests/network/server/TestClient.h>
#include <tests/support/MpegInWav.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using namespace zentrova::test;

// Named inside the anonymous namespace: the host tests are compiled in batches, one translation
// unit for several files, whose helpers share names.
namespace {
namespace host_undecodable {

namespace fs = std::filesystem;

const char* kGainGraph = R"({"nodes":[{"type":"Zentrova.Gain","id":"gain","properties":{"gain":0.5}}],)"
                         R"("connections":[{"sourceNode":"inputNode","destinationNode":"gain"},)"
                         R"({"sourceNode":"gain","destinationNode":"outputNode"}]})";

class HostUndecodableInputTest : public HostTest {
protected:
    void SetUp() override {
        std::ofstream(graph) << kGainGraph;
        ZENTROVA_RUN_TOOL(wav, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", dir.file("in.wav"), "synth", "2",
                                "sine", "1000", "vol", "0.5"});
        ZENTROVA_RUN_TOOL(mp3, {"lame", "--quiet", dir.file("in.wav"), dir.file("in.mp3")});
        ZENTROVA_RUN_TOOL(ogg, {"oggenc", "-Q", dir.file("in.wav"), "-o", dir.file("in.ogg")});
        ZENTROVA_RUN_TOOL(flac, {"sox", dir.file("in.wav"), dir.file("in.flac")});
    }

    // A copy of the file `from` (in the test's folder) under the name `to`.
    std::string copy(const std::string& from, const std::string& to) {
        fs::copy_file(dir.file(from), dir.file(to), fs::copy_options::overwrite_existing);
        return dir.file(to);
    }

    std::string written(const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name)) << text;
        return dir.file(name);
    }

    // The MP3 file's frames, damaged, in a WAV file whose format tag names MPEG.
    std::string mpegInWavFile(const std::string& name, uint16_t formatTag) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeBytes(path, mpegInWav(damagedMpeg(readBytes(dir.file("in.mp3"))), formatTag, 48000, 2)));
        return path;
    }

    const std::string graph = dir.file("gain.json");
};

TEST_F(HostUndecodableInputTest, RenderAndPlayAnswerEveryUndecodableInputInOneLineAlike) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {copy("in.wav", "wav.mp3"), "The file holds WAV audio, not MP3"},
        {copy("in.flac", "flac.mp3"), "The file holds FLAC audio, not MP3"},
        {copy("in.ogg", "ogg.mp3"), "The file holds Ogg audio, not MP3"},
        {copy("in.mp3", "mp3.wav"), "The file holds MP3 audio, not WAV"},
        {copy("in.ogg", "ogg.wav"), "The file holds Ogg audio, not WAV"},
        {copy("in.mp3", "mp3.ogg"), "The file holds MP3 audio, not Ogg Vorbis"},
        {copy("in.wav", "wav.ogg"), "The file holds WAV audio, not Ogg Vorbis"},
        {written("text.mp3", "hello\n"), "The file holds no MP3 audio"},
        {written("text.ogg", "hello\n"), "The file holds no Ogg Vorbis audio"},
        {written("text.wav", "hello\n"), "Format not recognised."},
        {written("empty.mp3", ""), "The file is empty"},
        {written("empty.wav", ""), "The file is empty"},
        {written("empty.ogg", ""), "The file is empty"},
        // libsndfile would decode these through a libmpg123 of its own that prints what it finds damaged.
        {mpegInWavFile("layer3.wav", 0x0055), "The file holds MPEG audio in a WAV wrapper, not WAV audio"},
        {mpegInWavFile("mpeg.wav", 0x0050), "The file holds MPEG audio in a WAV wrapper, not WAV audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string line = "zentrova: Could not load input file: " + c.path + ": " + c.why + "\n";
        const HostResult render = host({"render", graph, "-i", c.path, "-o", dir.file("out.wav")});
        EXPECT_EQ(render.exitCode, 2);
        EXPECT_EQ(render.err, line);
        EXPECT_EQ(render.out, "");
        const HostResult play =
            host({"play", "--graph", graph, "--pacing", "fast", "--in", c.path, "--out", dir.file("played.wav")});
        EXPECT_EQ(play.exitCode, 2);
        EXPECT_EQ(play.err, line);
        EXPECT_EQ(play.out, "");
        EXPECT_FALSE(fs::exists(dir.file("out.wav")));
        EXPECT_FALSE(fs::exists(dir.file("played.wav")));
    }
    // The files themselves play: an MP3 through render's decoder, quietly; play's microphone reads
    // WAV only and says so of an MP3 in one line.
    const HostResult rendered = host({"render", graph, "-i", dir.file("in.mp3"), "-o", dir.file("out.wav"), "--quiet"});
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "");
    const HostResult played =
        host({"play", "--graph", graph, "--pacing", "fast", "--in", dir.file("in.mp3"), "--out", dir.file("played.wav")});
    EXPECT_EQ(played.exitCode, 2);
    EXPECT_EQ(played.err, "zentrova: '" + dir.file("in.mp3") +
                              "' holds MP3 audio: play's microphone reads WAV files only (render reads MP3 and Ogg "
                              "inputs)\n");
}

TEST_F(HostUndecodableInputTest, AServerAnswersARenderOrALoadOfAnUndecodableUploadWithAnErrorAndServesOn) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    ZENTROVA_REQUIRE_TOOL("curl", "curl");
    TemporaryDirectory assets;
    auto serve = start({"serve", "--port", "0", "--assets", assets.path()});
    const uint16_t port = serve->listeningPort();
    ASSERT_NE(port, 0) << serve->err();
    // Uploaded as a user would: a WAV file under an MP3's name.
    ZENTROVA_RUN_TOOL(upload, {"curl", "-sS", "-f", "-F", "f=@" + dir.file("in.wav") + ";filename=in.mp3",
                               "http://127.0.0.1:" + std::to_string(port) + "/assets/user"});
    ASSERT_TRUE(fs::exists(assets.file("user/in.mp3"))) << upload.out;

    TestClient client(port);
    ASSERT_NE(client.upgrade().find(" 101 "), std::string::npos);
    TestClient bystander(port);
    ASSERT_NE(bystander.upgrade().find(" 101 "), std::string::npos);
    auto ask = [](TestClient& who, const std::string& request) {
        who.sendFrame(1, request);
        const auto reply = who.readDataFrame(std::chrono::seconds(60));
        return reply.has_value() ? reply->text() : std::string();
    };
    const std::string render = ask(
        client,
        R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Offline",)"
        R"("objectID":"render","config":{"inputFiles":[{"filePath":"@user/in.mp3","codec":"mp3"}],)"
        R"("outputFiles":[{"filePath":"@output/out.wav"}],"graph":)" + std::string(kGainGraph) + "}}}}");
    EXPECT_NE(render.find("\"result\""), std::string::npos) << render;
    const std::string processed =
        ask(client, R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectURI":"render","actionName":"process"}})");
    EXPECT_NE(processed.find("\"error\""), std::string::npos) << processed;
    EXPECT_NE(processed.find("The file holds WAV audio, not MP3"), std::string::npos) << processed;

    const std::string player = ask(
        client,
        R"({"jsonrpc":"2.0","id":3,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual",)"
        R"("objectID":"manual","config":{"graph":{"nodes":[{"type":"Zentrova.AudioPlayer","id":"player"}],)"
        R"("connections":[{"sourceNode":"player","destinationNode":"outputNode"}]}}}}})");
    EXPECT_NE(player.find("\"result\""), std::string::npos) << player;
    const std::string loaded =
        ask(client, R"({"jsonrpc":"2.0","id":4,"method":"callAction","params":{"objectURI":"player",)"
                    R"("actionName":"load","params":{"audioFilePath":"@user/in.mp3"}}})");
    EXPECT_NE(loaded.find("\"error\""), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("in.mp3"), std::string::npos) << loaded;

    // The server is up and answers everyone else.
    const std::string types = ask(
        bystander, R"({"jsonrpc":"2.0","id":5,"method":"callAction","params":{"objectID":"zentrova","actionName":"getEngineTypes"}})");
    EXPECT_NE(types.find("\"result\""), std::string::npos) << types;
    EXPECT_EQ(::kill(serve->pid(), 0), 0) << "the server is gone";
    // Nothing from a codec library reached the terminal.
    for (const char* library : {"hip:", "Note:", "mpg123", "libsndfile"})
        EXPECT_EQ(serve->err().find(library), std::string::npos) << serve->err();
}

} // namespace host_undecodable
} // namespace
