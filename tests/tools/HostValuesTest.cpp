// Values as a caller writes them, through the host run as its own process: over JSON-RPC
// (`zentrova rpc` reading requests on standard input) and in graph files (`zentrova render`). A
// node key takes what the node's conversion reads exactly (numbers written as text, flags as 0 and
// 1) and refuses what it would misread, in one line; a key a description does not take is said; a
// value beyond what a key usually takes is warned of, and a count beyond a resource limit refused.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {

class HostValuesTest : public HostTest {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        std::ofstream(path) << text;
        return path;
    }

    // The replies of `zentrova rpc` to the request lines, by id.
    std::vector<nlohmann::json> rpc(const std::vector<std::string>& requests, HostResult& result) {
        std::string text;
        for (const std::string& request : requests)
            text += request + "\n";
        Run how;
        how.input = write("requests.jsonl", text);
        result = host({"rpc"}, how);
        std::vector<nlohmann::json> replies;
        for (const std::string& line : result.lines)
            replies.push_back(nlohmann::json::parse(line));
        return replies;
    }
};

std::string setValueRequest(int id, const std::string& node, const std::string& key, const std::string& value) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"setValue","params":{"objectID":")" + node +
           R"(","key":")" + key + R"(","value":)" + value + "}}";
}

std::string getValueRequest(int id, const std::string& node, const std::string& key) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"getValue","params":{"objectID":")" + node +
           R"(","key":")" + key + R"("}})";
}

} // namespace

TEST_F(HostValuesTest, RpcTakesWhatEachNodeReadsExactlyAndRefusesWhatItWouldMisread) {
    const std::string create =
        R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual",)"
        R"("objectID":"e","config":{"graph":{"nodes":[{"type":"Zentrova.Timeline","id":"t"},)"
        R"({"type":"Zentrova.TimelineQuantizedTrigger","id":"q"},{"type":"Zentrova.Recorder","id":"r"},)"
        R"({"type":"Zentrova.SynchronizedAudioPlayer","id":"p"},{"type":"Zentrova.Gain","id":"g"},)"
        R"({"type":"Zentrova.Resampler","id":"rs","config":{"inputSampleRate":"16000","outputSampleRate":48000}}]}}}}})";
    struct Case {
        std::string request;
        std::string answer; // the result as JSON, or the error's message
    };
    const std::string tempo = "Node 't' (Zentrova.Timeline): Value for 'bpm' must be a whole number between 0 and "
                              "2147483647, not ";
    const Case cases[] = {
        {create, R"("e")"},
        {setValueRequest(2, "t", "bpm", R"("120")"), "null"},
        {setValueRequest(3, "t", "bpm", "2000"), "null"},
        {setValueRequest(4, "t", "bpm", "-5"), tempo + "-5."},
        {setValueRequest(5, "t", "bpm", R"("fast")"), tempo + "\"fast\"."},
        {setValueRequest(6, "q", "quantization", R"("1")"), "null"},
        {setValueRequest(7, "q", "bpm", "1200"), "null"},
        {setValueRequest(8, "r", "isRealTime", R"("false")"), "null"},
        {getValueRequest(9, "r", "isRealTime"), "false"},
        {setValueRequest(10, "r", "isRealTime", "1"), "null"},
        {getValueRequest(11, "r", "isRealTime"), "true"},
        {setValueRequest(12, "r", "isRealTime", R"("yes")"),
         "Node 'r' (Zentrova.Recorder): Value for 'isRealTime' must be true or false, not \"yes\"."},
        // Taken by the check: the player itself answers that it has nothing loaded.
        {setValueRequest(13, "p", "repeat", "1"), "Cannot set `repeat` before audio is loaded."},
        {setValueRequest(14, "p", "offset", R"("half")"),
         "Node 'p' (Zentrova.SynchronizedAudioPlayer): Value for 'offset' must be a number, not \"half\"."},
        {setValueRequest(15, "g", "gain", R"("0.5")"), "null"},
        {getValueRequest(16, "g", "gain"), "0.5"},
    };
    std::vector<std::string> requests;
    for (const Case& c : cases)
        requests.push_back(c.request);
    HostResult r;
    const std::vector<nlohmann::json> replies = rpc(requests, r);
    ASSERT_EQ(replies.size(), std::size(cases)) << r.err;
    for (size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        const nlohmann::json& reply = replies[i];
        if (reply.contains("error"))
            EXPECT_EQ(reply["error"]["message"], cases[i].answer);
        else
            EXPECT_EQ(reply["result"], nlohmann::json::parse(cases[i].answer));
    }
}

// A graph file's values are read as the nodes read them: a gain of "0.5" halves the signal, a
// tempo of "120" and a loop flag of 1 are taken; a tempo of "fast" is refused in one line.
TEST_F(HostValuesTest, RenderTakesGraphFileValuesAsTheNodesReadThem) {
    const std::string input = dir.file("in.wav");
    const ToolResult made = runTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", input, "synth", "0.5", "sine",
                                     "440", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto graph = [](const std::string& bpm) {
        return R"({"nodes":[{"type":"Zentrova.Gain","id":"g","properties":{"gain":"0.5","rampDurationMs":"0"}},)"
               R"({"type":"Zentrova.TimelineQuantizedTrigger","id":"q","properties":{"bpm":)" + bpm +
               R"(,"quantization":"1"}},)"
               R"({"type":"Zentrova.Mixer","id":"m","config":{"numberOfInputs":"1"}}],)"
               R"("connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
               R"({"sourceNode":"g","destinationNode":"m"},{"sourceNode":"m","destinationNode":"outputNode"}]})";
    };
    const std::string out = dir.file("out.wav");
    const HostResult taken = host({"render", write("taken.json", graph(R"("120")")), "-i", input, "-o", out, "--quiet"});
    ASSERT_EQ(taken.exitCode, 0) << taken.err;
    EXPECT_EQ(taken.err.find("must be"), std::string::npos) << taken.err;
    // Half the amplitude: the peak of 0.5 becomes 0.25.
    const ToolResult stat = runTool({"sox", out, "-n", "stat"});
    ASSERT_EQ(stat.exitCode, 0) << stat.err;
    const size_t at = stat.err.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stat.err;
    EXPECT_NEAR(std::stod(stat.err.substr(at + 18)), 0.25, 0.01) << stat.err;

    const std::string refusedFile = write("refused.json", graph(R"("fast")"));
    const HostResult refused = host({"render", refusedFile, "-i", input, "-o", dir.file("none.wav"), "--quiet"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "zentrova: '" + refusedFile +
                               "': Node 'q' (Zentrova.TimelineQuantizedTrigger): Value for 'bpm' must be a whole "
                               "number between 0 and 2147483647, not \"fast\".\n");
}

// A key a node's description does not take is said once, naming the key and the node, at the
// level the host logs by default; the node is still made, and what the key held is not used.
// Read strictly, as graph files are, it is refused.
TEST_F(HostValuesTest, AnUnknownKeyOfANodeIsWarnedOfOverRpcAndRefusedInAGraphFile) {
    const std::string create =
        R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual",)"
        R"("objectID":"e","config":{"graph":{"nodes":[{"type":"Zentrova.Gain","id":"g",)"
        R"("propertes":{"gain":0.5}}]}}}}})";
    HostResult r;
    const std::vector<nlohmann::json> replies = rpc({create, getValueRequest(2, "g", "gain")}, r);
    ASSERT_EQ(replies.size(), 2u) << r.err;
    EXPECT_EQ(replies[0]["result"], "e") << replies[0];
    EXPECT_EQ(replies[1]["result"], 1.0) << replies[1];
    const std::string said = "Node 'g' (Zentrova.Gain) has no key 'propertes': it is ignored (a node takes config, "
                             "configuration, id, objectID, objectSubtype, properties, type).";
    const size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said once: " << r.err;

    const std::string file = write("typo.json", R"({"nodes":[{"type":"Zentrova.Gain","id":"g","propertes":{}}],)"
                                                R"("connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
                                                R"({"sourceNode":"g","destinationNode":"outputNode"}]})");
    const HostResult refused = host({"render", file, "--sample-rate", "48000", "--seconds", "0.1", "-o",
                                     dir.file("none.wav"), "--quiet"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("Unknown key 'propertes' in node 'g'"), std::string::npos) << refused.err;
}

// A range the node does not need is no bound: a rate above any a graph runs at is taken, with one
// warning naming the node, the key, the value and the usual range, and the graph runs with it. A
// bus count is a bound, for each bus costs storage and work in every block on the word of whoever
// wrote the graph: past the resource limit it is refused, naming the setting. Alike over JSON-RPC
// and in a graph file.
TEST_F(HostValuesTest, AnUnusualRateIsWarnedOfAndABusCountPastTheLimitIsRefusedNamingTheSetting) {
    const std::string chain = R"(,"connections":[{"sourceNode":"inputNode","destinationNode":"down"},)"
                              R"({"sourceNode":"down","destinationNode":"up"},)"
                              R"({"sourceNode":"up","destinationNode":"outputNode"}]})";
    const std::string fromNode = R"(,"connections":[{"sourceNode":"n","destinationNode":"outputNode"}]})";
    auto warned = [](const std::string& node, const std::string& key, const std::string& value) {
        return "Node '" + node + "' (Zentrova.Resampl" + (node == "n" ? "edSource" : "er") + "): '" + key + "' is " +
               value + ", outside its usual range (between 0 and 768000); it is used as given.";
    };
    auto limit = [](const std::string& node, const std::string& key, const std::string& count) {
        return "[" + node + "] " + key + " of " + count +
               " exceeds the limit of 64 buses per node (setting maxBusesPerNode).";
    };
    struct Case {
        std::string what;
        std::string graph;
        std::vector<std::string> warnings; // each said once; the graph is made and renders
        std::string refusal;               // or the graph is refused with this
    };
    const Case cases[] = {
        {"a resampler pair at 960000 Hz",
         R"({"nodes":[{"type":"Zentrova.Resampler","id":"down","config":{"inputSampleRate":48000,"outputSampleRate":960000}},)"
         R"({"type":"Zentrova.Resampler","id":"up","config":{"inputSampleRate":"960000","outputSampleRate":48000}}])" + chain,
         {warned("down", "outputSampleRate", "960000"), warned("up", "inputSampleRate", "\"960000\"")}, ""},
        {"a sine run at 800000 Hz",
         R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.ResampledSource","id":"n","config":{"sampleRate":800000,)"
         R"("node":{"type":"Zentrova.SineGenerator"}}}])" + fromNode,
         {warned("n", "sampleRate", "800000")}, ""},
        {"a mixer of 64 inputs",
         R"({"nodes":[{"type":"Zentrova.Mixer","id":"n","config":{"numberOfInputs":64}}],)"
         R"("connections":[{"sourceNode":"inputNode","destinationNode":"n"},{"sourceNode":"n","destinationNode":"outputNode"}]})",
         {}, ""},
        {"a mixer of 65 inputs", R"({"nodes":[{"type":"Zentrova.Mixer","id":"n","config":{"numberOfInputs":65}}])" + fromNode,
         {}, limit("MixerNode", "numberOfInputs", "65")},
        {"a timeline of a million outputs",
         R"({"nodes":[{"type":"Zentrova.Timeline","id":"n","config":{"numberOfOutputs":"1000000"}}])" + fromNode, {},
         limit("TimelineNode", "numberOfOutputs", "1000000")},
        {"a bus select of 100 inputs",
         R"({"nodes":[{"type":"Zentrova.BusSelect","id":"n","config":{"numberOfInputs":100}}])" + fromNode, {},
         limit("BusSelectNode", "numberOfInputs", "100")},
        // The graph's own configuration alike: its rate, and its buses (those of its input and output).
        {"a graph run at 960000 Hz",
         R"({"sampleRate":960000,"nodes":[{"type":"Zentrova.Gain","id":"n"}],)"
         R"("connections":[{"sourceNode":"inputNode","destinationNode":"n"},{"sourceNode":"n","destinationNode":"outputNode"}]})",
         {"[AudioGraph] 'sampleRate' is 960000, outside its usual range (between 0 and 768000); it is used as given."}, ""},
        {"a recorder at 960000 Hz",
         R"({"nodes":[{"type":"Zentrova.Recorder","id":"n","config":{"recordingSampleRate":960000,"numberOfRecordedChannels":1}}],)"
         R"("connections":[{"sourceNode":"inputNode","destinationNode":"n"}]})",
         {"[RecorderNode] 'recordingSampleRate' is 960000, outside its usual range (between 0 and 768000); it is used "
          "as given."},
         ""},
        {"a graph of 100 outputs", R"({"numberOfOutputs":"100","nodes":[{"type":"Zentrova.Gain","id":"n"}])" + fromNode, {},
         "numberOfOutputs of 100 exceeds the limit of 64 buses per node (setting maxBusesPerNode)."},
    };
    const std::string input = dir.file("in.wav");
    const ToolResult made = runTool({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", input, "synth", "0.1", "sine", "440"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto saidOnce = [](const std::string& text, const std::string& line) {
        const size_t at = text.find(line);
        return at != std::string::npos && text.find(line, at + 1) == std::string::npos;
    };
    int engines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string engine = "e" + std::to_string(++engines);
        HostResult r;
        const std::vector<nlohmann::json> replies =
            rpc({R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual",)"
                 R"("objectID":")" + engine + R"(","config":{"graph":)" + c.graph + "}}}}"},
                r);
        ASSERT_EQ(replies.size(), 1u) << r.err;
        if (c.refusal.empty()) {
            EXPECT_EQ(replies[0].value("result", ""), engine) << replies[0];
        } else {
            ASSERT_TRUE(replies[0].contains("error")) << replies[0];
            EXPECT_NE(replies[0]["error"]["message"].get<std::string>().find(c.refusal), std::string::npos)
                << replies[0];
        }
        for (const std::string& warning : c.warnings)
            EXPECT_TRUE(saidOnce(r.err, warning)) << warning << "\n" << r.err;
        if (c.warnings.empty())
            EXPECT_EQ(r.err.find("usual range"), std::string::npos) << r.err;

        const std::string file = write("graph-" + engine + ".json", c.graph);
        const std::string out = dir.file("out-" + engine + ".wav");
        const std::vector<std::string> from = c.graph.find("\"numberOfInputs\":0") != std::string::npos
                                                  ? std::vector<std::string>{"--sample-rate", "48000", "--seconds", "0.1"}
                                                  : std::vector<std::string>{"-i", input, "--channels", "1"};
        std::vector<std::string> arguments{"render", file, "-o", out};
        // One output file for each of the graph's output buses, as render asks before the graph is built.
        const nlohmann::json outputs = nlohmann::json::parse(c.graph).value("numberOfOutputs", nlohmann::json(1));
        for (int bus = 1; bus < (outputs.is_string() ? std::stoi(outputs.get<std::string>()) : outputs.get<int>()); ++bus)
            arguments.insert(arguments.end(), {"-o", dir.file("out-" + engine + "-" + std::to_string(bus) + ".wav")});
        arguments.insert(arguments.end(), from.begin(), from.end());
        const HostResult rendered = host(arguments);
        if (c.refusal.empty()) {
            EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
            EXPECT_TRUE(std::filesystem::exists(out));
        } else {
            EXPECT_EQ(rendered.exitCode, 2) << rendered.err;
            // The file's mistake, in the line that names the file.
            const size_t at = rendered.err.find(c.refusal);
            ASSERT_NE(at, std::string::npos) << rendered.err;
            const size_t line = rendered.err.rfind('\n', at);
            const std::string named = "zentrova: '" + file + "': ";
            EXPECT_EQ(rendered.err.substr(line == std::string::npos ? 0 : line + 1, named.size()), named)
                << rendered.err;
        }
        for (const std::string& warning : c.warnings)
            EXPECT_TRUE(saidOnce(rendered.err, warning)) << warning << "\n" << rendered.err;
    }
}
