// `zentrova render` as its own process: files made by sox in, files checked by sox, soxi, mpg123
// and ogginfo out; exit codes and what goes to standard error.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {

const char* kHalfGain = R"({"nodes":[{"type":"Zentrova.Gain","id":"g","properties":{"gain":0.5}}],)"
                        R"("connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
                        R"({"sourceNode":"g","destinationNode":"outputNode"}]})";

// The "RMS lev dB" figure `sox FILE -n stats` gives for the whole file.
double rmsLevel(const std::string& path) {
    const ToolResult r = runTool({"sox", path, "-n", "stats"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("RMS lev dB", 0) == 0) {
            std::istringstream fields(line.substr(10));
            double overall = 0;
            fields >> overall;
            return overall;
        }
    }
    ADD_FAILURE() << "no RMS level in: " << r.err;
    return 0;
}

std::string soxi(const std::string& option, const std::string& path) {
    const ToolResult r = runTool({"soxi", option, path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

class RenderCommandTest : public HostTest {
protected:
    void SetUp() override {
        graph = dir.file("graph.json");
        std::ofstream(graph) << kHalfGain;
        input = dir.file("in.wav");
        const ToolResult r = runTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", input, "synth", "2", "sine",
                                      "440", "sine", "660", "vol", "0.5"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    HostResult render(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "render");
        return host(std::move(arguments));
    }

    std::string graph;
    std::string input;
};

} // namespace

TEST_F(RenderCommandTest, HalvesTheInputIntoAWavFile) {
    const std::string out = dir.file("out.wav");
    const HostResult r = render({graph, "-i", input, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "") << "standard output carries nothing";
    EXPECT_NEAR(rmsLevel(input) - rmsLevel(out), 20.0 * std::log10(2.0), 0.05);
    EXPECT_EQ(soxi("-r", out), "48000");
    EXPECT_EQ(soxi("-c", out), "2");
    // 200 blocks of 10 ms hold the file; the render ends with the block that finds it played out.
    EXPECT_EQ(soxi("-s", out), "96480");
    EXPECT_NE(r.err.find("rendered 2.01 s in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\u00d7 real time): " + out + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no in-place progress off a terminal";

    const HostResult quiet = render({graph, "-i", input, "-o", out, "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

TEST_F(RenderCommandTest, OptionsExtendAWholeConfiguration) {
    const std::string config = dir.file("config.json");
    std::ofstream(config) << R"({"graph":)" << kHalfGain << R"(,"maxNumberOfSecondsToRender":1.5,"bufferDurationMs":20})";
    const std::string out = dir.file("mono.wav");
    const HostResult r = render({config, "-i", input, "-o", out, "--channels", "1", "--seconds", "1", "--sample-rate",
                                 "32000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(soxi("-c", out), "1");
    EXPECT_EQ(soxi("-r", out), "32000");
    EXPECT_EQ(soxi("-s", out), "32000") << "50 blocks of 640 frames";
}

TEST_F(RenderCommandTest, Mp3AndOggOutputsAreValid) {
    const std::string mp3 = dir.file("out.mp3");
    ASSERT_EQ(render({graph, "-i", input, "-o", mp3, "--quiet"}).exitCode, 0);
    const ToolResult mpg123 = runTool({"mpg123", "-t", mp3});
    EXPECT_EQ(mpg123.exitCode, 0) << mpg123.err;
    const std::string ogg = dir.file("out.OGG");
    ASSERT_EQ(render({graph, "-i", input, "-o", ogg, "--quiet"}).exitCode, 0);
    const ToolResult ogginfo = runTool({"ogginfo", ogg});
    EXPECT_EQ(ogginfo.exitCode, 0) << ogginfo.out;
}

TEST_F(RenderCommandTest, ExitCodesAndMessages) {
    const std::string out = dir.file("out.wav");
    const std::string bad = dir.file("bad.json");
    std::ofstream(bad) << "{\"nodes\": [";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{dir.file("none.json"), "-i", input, "-o", out}, 2, "zentrova: cannot open '" + dir.file("none.json") + "'"},
        {{bad, "-i", input, "-o", out}, 2, "zentrova: invalid JSON in '" + bad + "'"},
        {{graph, "-i", input, "-o", dir.file("out.flac")}, 2, "zentrova: Invalid codec string: flac"},
        {{graph, "-i", input, "-o", out, "--channels", "0"}, 2, "invalid value '0' for '--channels'"},
        {{graph, "-i", input, "-o"}, 2, "missing value for '-o'"},
        {{"-i", input}, 2, "render needs a graph file"},
        {{graph, "-i", dir.file("none.wav"), "-o", out}, 2, "zentrova: Could not load input file: " + dir.file("none.wav")},
        {{graph, "-o", out}, 2, "zentrova: '" + graph + "' reads its input (a connection from inputNode) and no -i IN was given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const HostResult r = render(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    const HostResult help = host({"render", "--help"});
    EXPECT_NE(help.out.find("MP3 and Ogg outputs hold the first channel"), std::string::npos) << help.out;
}

// Progress while a render runs: in place (carriage return, line cleared) at most ten times a second
// on a terminal (`script` gives the host one), whole lines at most once a second otherwise. How
// many appear depends on the machine's speed, so the counts are judged against the render time
// the summary reports.
TEST_F(RenderCommandTest, ProgressInPlaceOnATerminalAndLineByLineOtherwise) {
    const std::string longInput = dir.file("long.wav");
    const ToolResult made = runTool({"sox", "-n", "-r", "16000", "-c", "2", "-b", "16", longInput, "synth", "30",
                                     "sine", "440"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string out = dir.file("long-out.wav");
    auto seconds = [](const std::string& err) {
        const size_t at = err.find(" s in ");
        return at == std::string::npos ? -1.0 : std::atof(err.c_str() + at + 6);
    };
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };

    const HostResult plain = render({graph, "-i", longInput, "-o", out, "--block-ms", "1"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const double plainSeconds = seconds(plain.err);
    ASSERT_GE(plainSeconds, 0.0) << plain.err;
    const size_t lines = count(plain.err, "\u00d7 real time\n") + count(plain.err, " left\n");
    EXPECT_LE(double(lines), plainSeconds + 1.0) << plain.err;
    if (plainSeconds > 1.5) {
        EXPECT_GE(lines, 1u) << plain.err;
    }
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);

    const std::string command = "'" + hostPath() + "' render '" + graph + "' -i '" + longInput + "' -o '" + out +
                                "' --block-ms 1";
    const ToolResult terminal = runTool({"script", "-qfec", command, "/dev/null"}, 60);
    ASSERT_EQ(terminal.exitCode, 0) << terminal.out;
    const double terminalSeconds = seconds(terminal.out);
    ASSERT_GE(terminalSeconds, 0.0) << terminal.out;
    // An update ends in the speed, or with a known length in the time left.
    const size_t updates = count(terminal.out, "\u00d7 real time\x1b[K") + count(terminal.out, " left\x1b[K");
    EXPECT_LE(double(updates), terminalSeconds * 10.0 + 2.0) << terminal.out;
    if (terminalSeconds > 0.3) {
        EXPECT_GE(updates, 1u) << terminal.out;
    }
    EXPECT_NE(terminal.out.find("rendered 30.0"), std::string::npos) << terminal.out;
}

// What can be known about the outputs is checked before the first block: a render that could
// only fail at its end fails at once, as a usage error naming the file.
TEST_F(RenderCommandTest, OutputsThatCannotBeWrittenAreRefusedBeforeRendering) {
    std::filesystem::create_directory(dir.file("taken.wav"));
    const std::string apple = dir.file("apple.json");
    std::ofstream(apple) << R"({"graph":)" << kHalfGain << R"(,"outputFiles":[{"filePath":")" << dir.file("x.wav")
                         << R"(","codec":"apple"}]})";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{graph, "-i", input, "-o", dir.file("missing/out.wav")},
         "zentrova: cannot write '" + dir.file("missing/out.wav") + "': there is no directory '" + dir.file("missing") +
             "'\n"},
        {{graph, "-i", input, "-o", dir.file("taken.wav")},
         "zentrova: cannot write '" + dir.file("taken.wav") + "': it is a directory\n"},
        {{graph, "-i", input, "-o", "/proc/zentrova-out.wav"},
         "zentrova: cannot write '/proc/zentrova-out.wav': the directory '/proc' takes no new file ("},
        {{apple, "-i", input}, "zentrova: cannot write '" + dir.file("x.wav") + "': the codec \"apple\" only reads files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const HostResult r = render(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("rendered"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
    // The probe that found the directory writable leaves nothing in it.
    ASSERT_EQ(render({graph, "-i", input, "-o", dir.file("fine.wav"), "--quiet"}).exitCode, 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".zentrova-probe", 0), std::string::npos) << entry.path();
}

// A graph the engine cannot build or run is reported once: the engine's error with the node,
// connection or format concerned, not the same reason from every layer it passed.
TEST_F(RenderCommandTest, AnErrorIsSaidOnceNamingWhatItConcerns) {
    struct Case {
        const char* what;
        std::string graph;
        std::string expected; // the whole of standard error
    };
    const Case cases[] = {
        {"a connection from a bus the node does not have",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"}],"connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
         R"({"sourceNode":"g","sourceBusIndex":3,"destinationNode":"outputNode"}]})",
         "Could not create connection: Could not connect node because the source bus index is out of range. "
         "(connection g:3 -> outputNode)\n"},
        {"a connection that closes a cycle",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"},{"type":"Zentrova.Gain","id":"h"}],"connections":[)"
         R"({"sourceNode":"g","destinationNode":"h"},{"sourceNode":"h","destinationNode":"g"},)"
         R"({"sourceNode":"h","destinationNode":"outputNode"}]})",
         "Could not create connection: Could not connect node because the connection would make the audio graph "
         "cyclic. (connection h -> g)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("bad.json");
        std::ofstream(file) << c.graph;
        const HostResult r = render({file, "-i", input, "-o", dir.file("bad.wav")});
        // The graph file's mistake: a usage error naming the file, as play says it.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "zentrova: '" + file + "': " + c.expected);
    }
    // A stereo input into a node that takes mono only: the node and the formats it was offered, in
    // one line after the warning that nothing reaches the output.
    const std::string meter = dir.file("meter.json");
    std::ofstream(meter) << R"({"nodes":[{"type":"Zentrova.VUMeter","id":"meter"}],)"
                            R"("connections":[{"sourceNode":"inputNode","destinationNode":"meter"}]})";
    const HostResult r = render({meter, "-i", input, "-o", dir.file("bad.wav")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("zentrova: '" + meter + "': node 'meter' (Zentrova.VUMeter) takes none of the formats the "
                         "graph gives it: input bus 0 2 channels at 48000 Hz"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

// An output name the system would refuse for its length is refused before the render, not after.
TEST_F(RenderCommandTest, OutputNamesTooLongAreRefusedBeforeRendering) {
    const std::string longName = std::string(296, 'n') + ".wav";
    std::string deepPath = dir.path();
    while (deepPath.size() < 4200)
        deepPath += "/.";
    deepPath += "/out.wav";
    struct Case {
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {dir.file(longName), "zentrova: cannot write '" + dir.file(longName) + "': the name '" + longName +
                                 "' is 300 bytes long, more than the 255 a file name may have there\n"},
        {deepPath, "zentrova: cannot write '" + deepPath + "': the path is " + std::to_string(deepPath.size()) +
                       " bytes long, more than the 4095 a path may have\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.size());
        const HostResult r = render({graph, "-i", input, "-o", c.output});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("rendered"), std::string::npos) << r.err;
    }
}

// A missing input, one that cannot be read and a folder given as an input each say what is wrong.
TEST_F(RenderCommandTest, MissingAndUnreadableInputsAreToldApart) {
    const std::string missing = dir.file("none.wav");
    const std::string locked = dir.file("locked.wav");
    std::filesystem::copy_file(input, locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const std::string folder = dir.file("folder.wav");
    std::filesystem::create_directory(folder);
    // Root reads any file: the render runs without the capabilities that let it.
    Run unprivileged;
    if (::geteuid() == 0)
        unprivileged.prefix = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    struct Case {
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {missing, "No such file or directory"},
        {locked, "Permission denied"},
        {folder, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const HostResult r = host({"render", graph, "-i", c.input, "-o", dir.file("out.wav")}, unprivileged);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "zentrova: Could not load input file: " + c.input + ": " + c.reason + "\n")
            << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
}

// A graph file is read strictly: each mistake a person makes in one is refused before anything is
// rendered, naming the node, the key and what it takes, with exit 2 and no output file; where a
// library (or a lenient host) would log it, or not even that, and render something else.
TEST_F(RenderCommandTest, MistakesInAGraphFileAreRefusedByNameAndNothingIsRendered) {
    const std::string chain = R"("connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
                              R"({"sourceNode":"g","destinationNode":"outputNode"}])";
    struct Case {
        const char* what;
        std::string graph;
        std::string says; // what standard error says after "zentrova: '<file>': "
    };
    const Case cases[] = {
        {"a node key misspelt",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g","propertys":{"gain":0.5}}],)" + chain + "}",
         "Unknown key 'propertys' in node 'g' (it takes config, configuration, id, objectID, objectSubtype, "
         "properties, type)."},
        {"a graph key misspelt",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"}],"conections":[{"sourceNode":"inputNode","destinationNode":"g"}]})",
         "Unknown key 'conections' in the graph (it takes bufferSize, connections, dataConnections, id, "
         "maxNumberOfChannels, maxNumberOfFrames, nodes, numberOfInputs, numberOfOutputs, objectID, properties, "
         "sampleRate)."},
        {"a connection key misspelt",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"}],"connections":[{"sourceNode":"inputNode","destinationNod":"g"}]})",
         "Unknown key 'destinationNod' in connection 1 (inputNode -> ?) (it takes destinationBusIndex, "
         "destinationNode, sourceBusIndex, sourceNode)."},
        {"an engine key misspelt",
         R"({"graph":{"nodes":[{"type":"Zentrova.Gain","id":"g"}],)" + chain + R"(},"maxNumberOfSecondsToRnder":1})",
         "Engine type Zentrova.Offline has no configuration key 'maxNumberOfSecondsToRnder'"},
        {"a property the type does not have",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g","properties":{"gian":0.5}}],)" + chain + "}",
         "Node 'g' (Zentrova.Gain) has no property 'gian' (its properties: "},
        {"a value of the wrong type",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g","properties":{"gain":"half"}}],)" + chain + "}",
         "Node 'g' (Zentrova.Gain): Value for 'gain' must be a number. It is \"half\"."},
        {"a node without an ID",
         R"({"nodes":[{"type":"Zentrova.Gain","properties":{"gain":0.5}}],)" + chain + "}",
         "Node 1 (Zentrova.Gain) has no \"id\": connections name nodes by it."},
        {"two nodes of one ID",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"},{"type":"Zentrova.Gain","id":"g"}],)" + chain + "}",
         "Duplicate node ID 'g': each node of a graph needs an ID of its own."},
        {"a connection to no node",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"}],"connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
         R"({"sourceNode":"g","destinationNode":"nowhere"}]})",
         "The connection 2 (g -> nowhere) names no node of the graph: 'nowhere'."},
        {"an unknown node type", R"({"nodes":[{"type":"Zentrova.Gian","id":"g"}],"connections":[]})",
         "Node 'g': no node type 'Zentrova.Gian' is published."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("bad.json");
        std::ofstream(file) << c.graph;
        const std::string out = dir.file("bad.wav");
        const HostResult r = render({file, "-i", input, "-o", out});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("zentrova: '" + file + "': " + c.says, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // With every key known and every node named, the same graph renders.
    const std::string good = dir.file("good.json");
    std::ofstream(good) << R"({"nodes":[{"type":"Zentrova.Gain","id":"g","properties":{"gain":1.0}}],)" + chain + "}";
    const HostResult r = render({good, "-i", input, "-o", dir.file("good.wav"), "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("good.wav")));
}

// Unknown keys at every level of a graph file are refused, naming the node and what it takes: the
// configuration of node types that read only a few keys (or none), the entries of the engine's file
// lists, and the graphs and nodes that nodes hold inside them. Exit 2, nothing rendered.
TEST_F(RenderCommandTest, UnknownKeysAtEveryLevelAreRefusedByName) {
    const std::string chain = R"("connections":[{"sourceNode":"inputNode","destinationNode":"m"},)"
                              R"({"sourceNode":"m","destinationNode":"outputNode"}])";
    auto withNode = [&](const std::string& node) { return R"({"nodes":[)" + node + "]," + chain + "}"; };
    const std::string mixer = R"({"type":"Zentrova.Mixer","id":"m","config":{"numberOfInputs":1}})";
    struct Case {
        const char* what;
        std::string graph;
        std::string says; // what standard error says after "zentrova: '<file>': "
    };
    const Case cases[] = {
        {"a configuration key of a type that reads one",
         withNode(R"({"type":"Zentrova.Mixer","id":"m","config":{"numberOfInput":1}})"),
         "Node 'm' (Zentrova.Mixer) has no configuration key 'numberOfInput' (its configuration keys: "
         "numberOfInputs)."},
        {"a configuration key of a type that reads two",
         withNode(mixer + R"(,{"type":"Zentrova.Resampler","id":"r","config":{"outputRate":44100}})"),
         "Node 'r' (Zentrova.Resampler) has no configuration key 'outputRate' (its configuration keys: "
         "inputSampleRate, outputSampleRate)."},
        {"a configuration key of a type that reads none",
         withNode(R"({"type":"Zentrova.Gain","id":"m","config":{"gain":0.5}})"),
         "Node 'm' (Zentrova.Gain) has no configuration key 'gain' (its configuration keys: none)."},
        {"a key of an input file",
         R"({"graph":)" + withNode(mixer) + R"(,"inputFiles":[{"filePath":")" + input + R"(","chanels":2}]})",
         "Engine type Zentrova.Offline: entry 1 of 'inputFiles' has no key 'chanels' (it takes codec, filePath, "
         "numberOfChannels, sampleRate)."},
        {"a value of the wrong type in an output file",
         R"({"graph":)" + withNode(mixer) + R"(,"outputFiles":[{"filePath":"x.wav","numberOfChannels":"two"}]})",
         "Engine type Zentrova.Offline: entry 1 of 'outputFiles': Value for 'numberOfChannels' must be a whole "
         "number. It is \"two\"."},
        {"an unknown codec of an input file",
         R"({"graph":)" + withNode(mixer) + R"(,"inputFiles":[{"filePath":")" + input + R"(","codec":"flac"}]})",
         "Engine type Zentrova.Offline: entry 1 of 'inputFiles': Value for 'codec' must be one of \"wav\", \"mp3\", "
         "\"ogg\", \"apple\", not \"flac\"."},
        {"a file that is no object", R"({"graph":)" + withNode(mixer) + R"(,"inputFiles":[")" + input + R"("]})",
         "Engine type Zentrova.Offline: entry 1 of 'inputFiles' must be an object."},
        {"a key inside a subgraph",
         withNode(R"({"type":"Zentrova.SubgraphProcessor","id":"m","config":{"graph":{"nodes":[)"
                  R"({"type":"Zentrova.Gain","id":"inner","propertys":{"gain":0.5}}]}}})"),
         "Node 'm' (Zentrova.SubgraphProcessor), in its graph: Unknown key 'propertys' in node 'inner' (it takes "
         "config, configuration, id, objectID, objectSubtype, properties, type)."},
        {"a key of a wrapped node",
         withNode(mixer + R"(,{"type":"Zentrova.ResampledSource","id":"rs","config":{"sampleRate":16000,)"
                          R"("node":{"type":"Zentrova.SineGenerator","id":"sine","config":{"frequency":440}}}})"),
         "Node 'rs' (Zentrova.ResampledSource), its node: Node 'sine' (Zentrova.SineGenerator) has no configuration "
         "key 'frequency' (its configuration keys: none)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("bad.json");
        std::ofstream(file) << c.graph;
        const std::string out = dir.file("bad.wav");
        const HostResult r = render({file, "-i", input, "-o", out});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("zentrova: '" + file + "': " + c.says, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // A key the node reads that its type information leaves out is taken by name; its value is the
    // node's to refuse, which it does by name as the graph is built.
    for (const auto& [count, says] : {std::pair{"\"one\"", "Node 'm' (Zentrova.Mixer): Value for 'numberOfInputs' must be a whole number between 0 and 4294967295, not \"one\"."},
                                      std::pair{"65", "[MixerNode] numberOfInputs of 65 exceeds the limit of 64 buses per node (setting maxBusesPerNode)."}}) {
        SCOPED_TRACE(count);
        const std::string file = dir.file("count.json");
        std::ofstream(file) << withNode(std::string(R"({"type":"Zentrova.Mixer","id":"m","config":{"numberOfInputs":)") +
                                        count + "}}");
        const std::string out = dir.file("count.wav");
        const HostResult r = render({file, "-i", input, "-o", out});
        // A mistake of the graph file, as play answers it.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Every key those nodes and files really take is taken, at every level, and the graph renders.
    const std::string good = dir.file("good.json");
    const std::string out = dir.file("good.wav");
    std::ofstream(good) << R"({"graph":{"nodes":[)"
                           R"({"type":"Zentrova.SubgraphProcessor","id":"m","config":{"numberOfInputs":1,)"
                           R"("numberOfOutputs":1,"graph":{"nodes":[{"type":"Zentrova.Mixer","id":"innerMix",)"
                           R"("config":{"numberOfInputs":1}}],"connections":[)"
                           R"({"sourceNode":"inputNode","destinationNode":"innerMix"},)"
                           R"({"sourceNode":"innerMix","destinationNode":"outputNode"}]}}},)"
                           R"({"type":"Zentrova.Resampler","id":"r","config":{"inputSampleRate":48000,)"
                           R"("outputSampleRate":48000}},)"
                           R"({"type":"Zentrova.Timer","id":"t","config":{"interval":100,"fireOnStart":false,)"
                           R"("eventData":{"any":"value"}}}],)" +
                               chain + R"(},"inputFiles":[{"filePath":")" + input +
                               R"(","codec":"wav","numberOfChannels":2}],"outputFiles":[{"filePath":")" + out +
                               R"(","codec":"wav","numberOfChannels":2,"sampleRate":48000}]})";
    const HostResult r = render({good, "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(out));
}

// Properties and configuration keys the nodes really take, which their type information leaves out
// on purpose, are taken from a graph file as they are over JSON-RPC; a misspelt one is still refused
// by name. (The players' offsets other than "offset" answer only once a file is loaded: before
// that they are refused as the node says, with the render going on.)
TEST_F(RenderCommandTest, WhatTheNodesReallyTakeIsTakenFromAGraphFile) {
    const std::string chain = R"("connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
                              R"({"sourceNode":"g","destinationNode":"outputNode"}])";
    auto withNode = [&](const std::string& node) {
        return R"({"nodes":[{"type":"Zentrova.Gain","id":"g"},)" + node + "]," + chain + "}";
    };
    const std::pair<const char*, std::string> graphs[] = {
        {"a timeline's bpm", withNode(R"({"type":"Zentrova.Timeline","id":"t","config":{"numberOfOutputs":2},)"
                                      R"("properties":{"bpm":120}})")},
        {"a synchronized player's offset", withNode(R"({"type":"Zentrova.SynchronizedAudioPlayer","id":"s",)"
                                                    R"("properties":{"offset":0.5}})")},
        {"a synchronized player's loop", withNode(R"({"type":"Zentrova.SynchronizedAudioPlayer","id":"s",)"
                                                  R"("properties":{"startOffset":0.0,"endOffset":1.0,"repeat":true}})")},
        {"a quantized trigger's bpm and quantization",
         withNode(R"({"type":"Zentrova.TimelineQuantizedTrigger","id":"q","properties":{"bpm":120,"quantization":0.25}})")},
        {"a recorder's isRealTime", withNode(R"({"type":"Zentrova.Recorder","id":"r","properties":{"isRealTime":false}})")},
    };
    for (const auto& [what, graph] : graphs) {
        SCOPED_TRACE(what);
        const std::string file = dir.file("taken.json");
        std::ofstream(file) << graph;
        const std::string out = dir.file("taken.wav");
        std::filesystem::remove(out);
        const HostResult r = render({file, "-i", input, "-o", out, "--quiet"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(out));
    }

    // The graph of examples/graphs/timeline.jsonl, as a graph file.
    std::ifstream requests(std::string(ZENTROVA_SOURCE_DIR) + "/examples/graphs/timeline.jsonl");
    std::string first;
    ASSERT_TRUE(std::getline(requests, first));
    const size_t from = first.find(R"("graph":)");
    ASSERT_NE(from, std::string::npos);
    // The graph is the last value of the request: what follows it closes the request's objects.
    const std::string timeline = first.substr(from + 8, first.size() - (from + 8) - 4);
    const std::string file = dir.file("timeline.json");
    std::ofstream(file) << timeline;
    const std::string out = dir.file("timeline.wav");
    const HostResult r = render({file, "-o", out, "--sample-rate", "48000", "--seconds", "1", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(soxi("-s", out), "48000");

    // Mistakes in those names are refused by name, with what the node takes.
    const std::pair<std::string, std::string> mistakes[] = {
        {withNode(R"({"type":"Zentrova.Timeline","id":"t","properties":{"bmp":120}})"),
         "Node 't' (Zentrova.Timeline) has no property 'bmp' (its properties: bpm, hasActions, "},
        {withNode(R"({"type":"Zentrova.SynchronizedAudioPlayer","id":"s","config":{"offset":0.5}})"),
         "Node 's' (Zentrova.SynchronizedAudioPlayer) has no configuration key 'offset' (its configuration keys: "
         "none)."},
    };
    for (const auto& [graph, says] : mistakes) {
        SCOPED_TRACE(says);
        const std::string wrong = dir.file("wrong.json");
        std::ofstream(wrong) << graph;
        const std::string nothing = dir.file("wrong.wav");
        const HostResult refused = render({wrong, "-i", input, "-o", nothing});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err.rfind("zentrova: '" + wrong + "': " + says, 0), 0u) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(nothing));
    }
}

// An option value the render cannot use is a usage error naming the option and what it takes,
// before the graph file is read for a graph (this one would fail to build).
TEST_F(RenderCommandTest, OptionValuesTheRenderCannotUseAreNamedWithTheirRange) {
    const std::string broken = dir.file("broken.json");
    std::ofstream(broken) << R"({"nodes":[{"type":"Zentrova.Gain","id":"g"}],"connections":[{"sourceNode":"g",)"
                             R"("sourceBusIndex":3,"destinationNode":"outputNode"}]})";
    const std::string fast = dir.file("fast.json");
    std::ofstream(fast) << R"({"graph":)" << kHalfGain << R"(,"sampleRate":768000})";
    const std::string out = dir.file("out.wav");
    struct Case {
        std::vector<std::string> arguments;
        std::string says; // the whole of standard error after "zentrova: "
    };
    const Case cases[] = {
        {{broken, "-i", input, "-o", out, "--block-ms", "0"},
         "invalid value '0' for '--block-ms': it takes a whole number of milliseconds from 1 to 48000, giving 1 to "
         "48000 frames per block"},
        {{broken, "-i", input, "-o", out, "--sample-rate", "7"},
         "invalid value '7' for '--sample-rate': it takes 0 (the first input file's rate) or a whole number of Hz "
         "from 1000 to 768000"},
        {{broken, "-i", input, "-o", out, "--sample-rate", "768000", "--block-ms", "100"},
         "invalid value '100' for '--block-ms': at 768000 Hz (--sample-rate) it takes a whole number of "
         "milliseconds from 1 to 62"},
        {{broken, "-i", input, "-o", out, "--sample-rate", "1000", "--block-ms", "48001"},
         "invalid value '48001' for '--block-ms': it takes a whole number of milliseconds from 1 to 48000, giving 1 "
         "to 48000 frames per block"},
        {{fast, "-i", input, "-o", out, "--block-ms", "100"},
         "invalid value '100' for '--block-ms': at 768000 Hz (the \"sampleRate\" of '" + fast +
             "') it takes a whole number of milliseconds from 1 to 62"},
        {{broken, "-i", input, "-o", out, "--channels", "1025"},
         "invalid value '1025' for '--channels': it takes a whole number from 1 to 1024"},
        {{broken, "-i", input, "-o", out, "--seconds", "-1"},
         "invalid value '-1' for '--seconds': it takes a number of seconds, 0 (until the inputs end) or more"},
        {{broken, "-o", out, "--sample-rate", "48000", "--seconds", "0"},
         "invalid value '0' for '--seconds': without input files it takes a number of seconds above 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const HostResult r = render(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("zentrova: " + c.says + "\n", 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Within the range, the same options render.
    const HostResult r = render({graph, "-i", input, "-o", out, "--sample-rate", "1000", "--block-ms", "48000",
                                 "--seconds", "0.5", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A graph wider than the usual 64 channels renders whole: its "maxNumberOfChannels" is taken with
// one warning, and every channel of the file carries the generator's tone. Wider than a WAV file
// holds, an output is refused before anything is rendered, saying why.
TEST_F(RenderCommandTest, AGraphWiderThanSixtyFourChannelsRendersEveryChannel) {
    struct Case {
        const char* channels;
        int exitCode;
        std::string says; // on standard error
    };
    const Case cases[] = {
        {"96", 0, "[warning] [AudioGraph] 'maxNumberOfChannels' is 96, outside its usual range (at most 64); it is used as given.\n"},
        {"128", 0, "[warning] [AudioGraph] 'maxNumberOfChannels' is 128, outside its usual range (at most 64); it is used as given.\n"},
        {"1025", 2,
         "zentrova: invalid value '1025' for '--channels': it takes a whole number from 1 to 1024\n"
         "try 'zentrova render --help'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string wide = dir.file("wide.json");
        std::ofstream(wide) << R"({"maxNumberOfChannels":)" << c.channels
                            << R"(,"nodes":[{"type":"Zentrova.SineGenerator","id":"s","properties":{"amplitude":0.5}}],)"
                               R"("connections":[{"sourceNode":"s","destinationNode":"outputNode"}]})";
        const std::string out = dir.file("wide.wav");
        std::filesystem::remove(out);
        const HostResult r = render({wide, "-o", out, "--channels", c.channels, "--seconds", "0.5", "--sample-rate",
                                     "48000", "--quiet"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.says);
        if (c.exitCode != 0) {
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(soxi("-c", out), c.channels);
        EXPECT_EQ(soxi("-s", out), "24000");
        // The first, a middle and the last channel each hold the tone at amplitude 0.5 (RMS -9 dB).
        const unsigned last = static_cast<unsigned>(std::stoul(c.channels));
        for (const unsigned channel : {1u, last / 2, last}) {
            SCOPED_TRACE(channel);
            const std::string one = dir.file("one.wav");
            const ToolResult extracted = runTool({"sox", out, one, "remix", std::to_string(channel)});
            ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
            EXPECT_NEAR(rmsLevel(one), -9.03, 0.1);
        }
    }
}

// A graph at a rate of its own runs its blocks of "bufferSize" frames in buffers of
// "maxNumberOfFrames": shorter buffers are refused before anything is rendered, naming both, where
// every block would otherwise have been refused and silence written. Blocks and buffers longer
// than usual are taken, with one warning each, and render the input.
TEST_F(RenderCommandTest, AFixedRateGraphsBlocksMustFitItsBuffers) {
    struct Case {
        const char* settings;
        int exitCode;
        std::string says; // on standard error, after "zentrova: '<file>': " when refused
    };
    const Case cases[] = {
        {R"("maxNumberOfFrames":1,"sampleRate":44100)", 2,
         "bufferSize (512) must not exceed maxNumberOfFrames (1) when sampleRate is set.\n"},
        {R"("maxNumberOfFrames":256,"bufferSize":257,"sampleRate":44100)", 2,
         "bufferSize (257) must not exceed maxNumberOfFrames (256) when sampleRate is set.\n"},
        {R"("maxNumberOfFrames":2000000,"bufferSize":48001,"sampleRate":96000)", 0,
         "[warning] [AudioGraph] 'bufferSize' is 48001, outside its usual range (at most 48000); it is used as "
         "given.\n"
         "[warning] [AudioGraph] 'maxNumberOfFrames' is 2000000, outside its usual range (at most 1048576); it is "
         "used as given.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string file = dir.file("fixed.json");
        std::ofstream(file) << "{" << c.settings << "," << std::string(kHalfGain).substr(1);
        const std::string out = dir.file("fixed.wav");
        std::filesystem::remove(out);
        const HostResult r = render({file, "-i", input, "-o", out, "--quiet"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(r.err, "zentrova: '" + file + "': " + c.says);
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(r.err, c.says);
        // After the half second of the first graph block, the input halved: not the silence of
        // blocks the graph refused.
        const std::string later = dir.file("later.wav");
        const ToolResult trimmed = runTool({"sox", out, later, "trim", "1"});
        ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err;
        EXPECT_NEAR(rmsLevel(later), rmsLevel(input) - 6.02, 0.5);
    }
}

// MP3 and Ogg outputs hold the first channel: a stereo render into one says so in one line naming
// the file, and a mono render (or a WAV output) says nothing.
TEST_F(RenderCommandTest, AStereoRenderIntoMp3OrOggSaysItKeepsTheFirstChannel) {
    for (const std::string name : {"out.mp3", "out.ogg"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(name);
        const HostResult kept = render({graph, "-i", input, "-o", out, "--quiet"});
        EXPECT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_EQ(kept.err, "zentrova: warning: '" + out +
                                "' keeps the first of the 2 channels rendered into it (MP3 and Ogg outputs hold the "
                                "first channel; --channels 1 renders one)\n");
        const HostResult mono = render({graph, "-i", input, "-o", out, "--channels", "1", "--quiet"});
        EXPECT_EQ(mono.exitCode, 0) << mono.err;
        EXPECT_EQ(mono.err, "");
    }
    const HostResult wav = render({graph, "-i", input, "-o", dir.file("out.wav"), "--quiet"});
    EXPECT_EQ(wav.exitCode, 0) << wav.err;
    EXPECT_EQ(wav.err, "");
}

// A WAV input cut short (a copy that broke off: 0.36 s of a header's 2 s) is rendered, and played,
// as far as it goes, as sox reads it, with one warning in the host's words naming the file and how
// much of it there was.
TEST_F(RenderCommandTest, AWavInputShorterThanItsHeaderSaysIsWarnedOf) {
    const std::vector<uint8_t> whole = readBytes(input);
    const std::string cut = dir.file("cut.wav");
    // 44 bytes of header, then 0.36 s of 48000 frames of 4 bytes.
    ASSERT_TRUE(writeBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + 44 + 17280 * 4)));
    const std::string out = dir.file("out.wav");
    const std::string warning = "zentrova: warning: '" + cut + "' is shorter than its header says: 0.36 s of 2.00 s "
                                "(17280 of 96000 frames) can be read\n";
    const HostResult r = render({graph, "-i", cut, "-o", out, "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(soxi("-s", out), "17760"); // the blocks that hold it
    const HostResult played = host({"play", "--graph", std::string(ZENTROVA_SOURCE_DIR) + "/examples/realtime-gain.json",
                                    "--in", cut, "--pacing", "fast"});
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(played.err, warning);
    // The whole file says nothing.
    const HostResult full = render({graph, "-i", input, "-o", out, "--quiet"});
    EXPECT_EQ(full.err, "");
}

// A graph that takes mono only, refused the stereo a render gives it by default, points to
// --channels 1, which renders it.
TEST_F(RenderCommandTest, AMonoOnlyRefusalSuggestsChannelsOne) {
    const std::string mono = dir.file("mono.wav");
    const ToolResult made = runTool({"sox", input, "-c", "1", mono});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string resampled = std::string(ZENTROVA_SOURCE_DIR) + "/examples/graphs/resampled-input.json";
    const std::string out = dir.file("out.wav");
    const HostResult refused = render({resampled, "-i", mono, "-o", out, "--quiet"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_NE(refused.err.find("node 'down' (Zentrova.Resampler)"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("; with mono files, --channels 1 renders in one channel\n"), std::string::npos)
        << refused.err;
    const HostResult followed = render({resampled, "-i", mono, "-o", out, "--channels", "1", "--quiet"});
    EXPECT_EQ(followed.exitCode, 0) << followed.err;
}
