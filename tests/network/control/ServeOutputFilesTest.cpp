// A local user leaves dangling links in the output asset directory, pointing outside; a peer of
// `zentrova serve` then has the offline renderer and a recorder node write their files under those
// names. Nothing may be written outside: a link where the file goes is refused, and the peer is told.
// A file path the server refuses is answered as an error when the engine is created, not dropped
// and followed by a render that "succeeds" having written nothing.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ServeOutputFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* alias : {"assets/system", "assets/user", "assets/output", "outside"})
            fs::create_directories(root / alias);
        server = std::make_unique<ServeProcess>(root / "assets");
        session = std::make_unique<TestClient>(server->port());
        ASSERT_NE(session->upgrade("/").find(" 101 "), std::string::npos);
    }

    json call(const std::string& method, const json& params) { return rpcCall(*session, method, params); }

    // A sine into the graph's output; with a recorder, split into the output and the recorder.
    static json sineGraph(const std::string& id, bool withRecorder) {
        json graph = {{"numberOfInputs", 0}};
        graph["nodes"] = json::array({{{"type", "Zentrova.SineGenerator"}, {"id", id + "-sine"}}});
        graph["connections"] = json::array({{{"sourceNode", id + "-sine"}, {"destinationNode", "outputNode"}}});
        if (withRecorder) {
            graph["nodes"].push_back({{"type", "Zentrova.BusSplitter"}, {"id", id + "-split"}, {"config", {{"numberOfOutputs", 2}}}});
            graph["nodes"].push_back({{"type", "Zentrova.Recorder"}, {"id", id + "-rec"}, {"config", {{"numberOfRecordedChannels", 1}}}});
            graph["connections"] = json::array({
                {{"sourceNode", id + "-sine"}, {"destinationNode", id + "-split"}},
                {{"sourceNode", id + "-split"}, {"destinationNode", "outputNode"}, {"sourceBusIndex", 0}},
                {{"sourceNode", id + "-split"}, {"destinationNode", id + "-rec"}, {"sourceBusIndex", 1}},
            });
        }
        return graph;
    }

    static json offline(const std::string& id, const json& outputFiles, bool withRecorder = false) {
        return {{"config",
                 {{"type", "Zentrova.Offline"},
                  {"objectID", id},
                  {"config",
                   {{"sampleRate", 8000},
                    {"maxNumberOfSecondsToRender", 0.25},
                    {"graph", sineGraph(id + "-graph", withRecorder)},
                    {"outputFiles", outputFiles}}}}}};
    }

    std::string output(const std::string& name) const { return root / ("assets/output/" + name); }

    ScratchDirectory root;
    std::unique_ptr<ServeProcess> server;
    std::unique_ptr<TestClient> session;
};

TEST_F(ServeOutputFilesTest, NeitherTheRendererNorARecorderWritesThroughADanglingLink) {
    fs::create_symlink(root / "outside/rendered.wav", output("rendered.wav"));
    fs::create_symlink(root / "outside/recorded.wav", output("recorded.wav"));

    const json created = call("createEngine", offline("render", json::array({{{"filePath", "@output/rendered.wav"},
                                                                              {"numberOfChannels", 1}}})));
    ASSERT_EQ(created.value("result", ""), "render") << created.dump();
    const json rendered = call("callAction", {{"objectURI", "render"}, {"actionName", "process"}, {"params", json::object()}});
    EXPECT_TRUE(rendered.contains("error")) << rendered.dump();

    // A recorder node in a graph the renderer runs: its "stop" writes the file.
    const json recording = call("createEngine", offline("record", json::array({{{"filePath", "@output/side.wav"},
                                                                               {"numberOfChannels", 1}}}),
                                                        true));
    ASSERT_EQ(recording.value("result", ""), "record") << recording.dump();
    const json set = call("setValue", {{"objectURI", "record-graph-rec"}, {"key", "outputFilePath"},
                                       {"value", "@output/recorded.wav"}});
    ASSERT_FALSE(set.contains("error")) << set.dump();
    const json started = call("callAction", {{"objectURI", "record-graph-rec"}, {"actionName", "start"},
                                             {"params", json::object()}});
    ASSERT_FALSE(started.contains("error")) << started.dump();
    const json recorded = call("callAction", {{"objectURI", "record"}, {"actionName", "process"}, {"params", json::object()}});
    ASSERT_EQ(recorded.value("result", false), true) << recorded.dump();
    const json stopped = call("callAction", {{"objectURI", "record-graph-rec"}, {"actionName", "stop"}, {"params", json::object()}});
    // Not written: the answer says so, naming the file.
    ASSERT_TRUE(stopped.contains("error")) << stopped.dump();
    EXPECT_NE(stopped.dump().find("Could not save recording to " + output("recorded.wav")), std::string::npos)
        << stopped.dump();
    // The take is kept for a stop that can save it: one into a plain name inside does.
    ASSERT_FALSE(call("setValue", {{"objectURI", "record-graph-rec"}, {"key", "outputFilePath"},
                                   {"value", "@output/recorded-inside.wav"}})
                     .contains("error"));
    const json saved = call("callAction", {{"objectURI", "record-graph-rec"}, {"actionName", "stop"},
                                           {"params", json::object()}});
    EXPECT_FALSE(saved.contains("error")) << saved.dump();
    EXPECT_TRUE(fs::is_regular_file(output("recorded-inside.wav")));

    EXPECT_FALSE(fs::exists(root / "outside/rendered.wav"));
    EXPECT_FALSE(fs::exists(root / "outside/recorded.wav"));
    EXPECT_TRUE(fs::is_symlink(output("rendered.wav")));
    EXPECT_TRUE(fs::is_symlink(output("recorded.wav")));

    // The same render into a plain name is written, inside.
    const json second = call("createEngine", offline("plain", json::array({{{"filePath", "@output/plain.wav"},
                                                                           {"numberOfChannels", 1}}})));
    ASSERT_EQ(second.value("result", ""), "plain") << second.dump();
    EXPECT_EQ(call("callAction", {{"objectURI", "plain"}, {"actionName", "process"}, {"params", json::object()}})
                  .value("result", false),
              true);
    EXPECT_TRUE(fs::is_regular_file(output("plain.wav")));
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}

TEST_F(ServeOutputFilesTest, ARefusedOutputPathFailsTheEngineItIsGiven) {
    const json created = call("createEngine", offline("refused", json::array({{{"filePath", root / "outside/x.wav"},
                                                                               {"numberOfChannels", 1}}})));
    ASSERT_TRUE(created.contains("error")) << created.dump();
    EXPECT_NE(created["error"].dump().find("Permission denied"), std::string::npos) << created.dump();
    // No engine was left behind to render nothing and call it done.
    const json process = call("callAction", {{"objectURI", "refused"}, {"actionName", "process"}, {"params", json::object()}});
    EXPECT_TRUE(process.contains("error")) << process.dump();
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}

} // namespace
} // namespace zentrova::test
