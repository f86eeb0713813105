// Graph files and the command line as a new user meets them: `zentrova render`, `play`, `types` and
// `rpc` run as their own processes, with files made by sox and checked by soxi and sox.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {


// Runs the host command as separate processes on small graph files and holds it to its exit
// status, its exact words on standard error and the files it leaves behind. The fixture makes one
// stereo tone before each test, and its write() puts a JSON text in the test's folder and hands
// the path to the command line. Graph texts are pasted together from raw string pieces, with this
// connection list (inputNode to g to outputNode) shared by the graphs whose node is called g.
// Rendered audio is judged through sox and soxi, not by reading samples here. Since messages are
// compared as text, a change of wording in the host has to be made here too.
const std::string kChain = R"("connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
                           R"({"sourceNode":"g","destinationNode":"outputNode"}])";

// The gain is pasted in unquoted, so the caller passes the text of a JSON number: "2" gives
// "gain":2 and "-0.5" gives "gain":-0.5. The "}}]" after it closes the properties, the node and
// the node list; the last "}" closes the graph.
std::string gainGraph(const std::string& gain) {
    return R"({"nodes":[{"type":"Zentrova.Gain","id":"g","properties":{"gain":)" + gain + "}}]," + kChain + "}";
}

// A figure of `sox ... -n stats` ("RMS lev dB", "Pk lev dB") for the whole of what sox read.
double soxStat(const std::vector<std::string>& input, const std::string& figure) {
    std::vector<std::string> arguments{"sox"};
    arguments.insert(arguments.end(), input.begin(), input.end());
    // With -n as the output sox writes no audio file, and the stats effect prints its table on
    // standard error, which is why the lines are read from r.err and not from r.out.
    arguments.insert(arguments.end(), {"-n", "stats"});
    const ToolResult r = runTool(arguments);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.err);
    // rfind with position 0 matches only at the start of a line, so it is a prefix test. stod then
    // skips the padding after the label and stops at the end of the first number; in a stereo
    // table that is the overall column, which stands before those of the single channels.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(figure, 0) == 0)
            return std::stod(line.substr(figure.size()));
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value still has
    // to be returned; the caller's comparison then runs on with 0.
    ADD_FAILURE() << "no " << figure << " in: " << r.err;
    return 0;
}

// Counts line ends, not lines: text after the last newline adds nothing, and an empty text gives
// 0. A count of 1 therefore means one message that ends in a newline.
size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// gtest makes a new fixture object and runs SetUp for each test, so the tests share no input file
// and can run in any order. Tests that expect an input format in a message rely on the tone made
// here: 48000 Hz and 2 channels.
class HostGraphFileTest : public HostTest {
protected:
    void SetUp() override {
        input = dir.file("in.wav");
        // -12 dBFS: room for a gain of 2 without clipping.
        const ToolResult r = runTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", input, "synth", "1", "sine",
                                      "440", "vol", "0.25"});
        // A fatal failure in SetUp makes gtest skip the test body, so a missing or failing sox
        // shows up here and not as a string of puzzling host errors.
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        // The stream is a temporary, closed and flushed at the end of this statement, so the text
        // is on file before a child process is given the path. An existing file of the same name
        // is replaced, which the loops that reuse one name depend on.
        std::ofstream(path) << text;
        return path;
    }

    // Path of the tone: one second of 440 Hz at 48000 Hz, stereo, 16 bit. Its peak of 0.25 becomes
    // 0.5 when doubled, still below full scale.
    std::string input;
};

} // namespace

// A gain outside the 0..1 its type information describes is what the Gain node is for (above 1
// amplifies, below 0 inverts): rendered, with one warning naming node, key, value and range.
TEST_F(HostGraphFileTest, ValuesOutsideTheDescribedRangeAreWarnedOfAndRendered) {
    const std::string louder = dir.file("louder.wav");
    const HostResult doubled = host({"render", write("double.json", gainGraph("2")), "-i", input, "-o", louder, "--quiet"});
    ASSERT_EQ(doubled.exitCode, 0) << doubled.err;
    // The whole of standard error is compared, so this also shows that --quiet leaves warnings in
    // place and that nothing else is printed beside them.
    EXPECT_EQ(doubled.err, "zentrova: warning: '" + dir.file("double.json") +
                               "': Node 'g' (Zentrova.Gain): 'gain' is 2, outside the range its type information "
                               "describes (between 0 and 1); it is used as given.\n");
    // Doubling the amplitude raises the level by 20 * log10(2), about 6.02 dB. Comparing the
    // difference of two measured levels keeps the tone's own level out of the check; 0.05 dB is
    // the room left for rounding.
    EXPECT_NEAR(soxStat({louder}, "RMS lev dB") - soxStat({input}, "RMS lev dB"), 20.0 * std::log10(2.0), 0.05);

    const std::string inverted = dir.file("inverted.wav");
    const HostResult negative = host({"render", write("negative.json", gainGraph("-0.5")), "-i", input, "-o", inverted,
                                      "--quiet"});
    ASSERT_EQ(negative.exitCode, 0) << negative.err;
    EXPECT_EQ(lineCount(negative.err), 1u) << negative.err;
    EXPECT_NE(negative.err.find("'gain' is -0.5"), std::string::npos) << negative.err;
    // The input plus twice the output cancels: the polarity is inverted, the level halved.
    EXPECT_LT(soxStat({"-m", "-v", "1", input, "-v", "2", inverted}, "RMS lev dB"), -60.0);

    // What the graph itself cannot take is still refused by its own check, after the warning.
    const std::string wide = write("wide.json", R"({"maxNumberOfChannels":-1,"nodes":[{"type":"Zentrova.Gain","id":"g"}],)" +
                                                    kChain + "}");
    const HostResult refused = host({"render", wide, "-i", input, "-o", dir.file("wide.wav"), "--quiet"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("maxNumberOfChannels must be between 0 and 4294967295"), std::string::npos) << refused.err;
    // A refused render must not leave a file under the name the user gave, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("wide.wav")));
}

// Every option and argument mistake is a usage error naming the option, found before any graph is
// built, with nothing written.
TEST_F(HostGraphFileTest, OptionMistakesAreUsageErrorsNamingTheOption) {
    // 0.5 lies inside the 0 to 1 range that Gain describes. A gain outside it would bring a
    // warning, and the rows below compare the first line of standard error with the usage error.
    const std::string gain = write("gain.json", gainGraph("0.5"));
    // This graph reads no input, so no file can supply a rate or an end. That is what lets the
    // first two rows below ask for --sample-rate and --seconds one at a time.
    const std::string sine = write("sine.json", R"({"nodes":[{"type":"Zentrova.SineGenerator","id":"s"}],)"
                                                R"("connections":[{"sourceNode":"s","destinationNode":"outputNode"}]})");
    const std::string out = dir.file("out.wav");
    struct Case {
        std::vector<std::string> arguments;
        std::string says; // the first line of standard error
    };
    // Each row is a command line with one thing missing or wrong, and the rest is valid so that no
    // other mistake is reported first. For example, --channels 3 lies within 1 to 1024 and is
    // refused only because -i is given, and --block-ms 2000 exceeds the limit of 1000 that the
    // message names for the input's 48000 Hz.
    const Case cases[] = {
        {{"render", sine, "-o", out, "--seconds", "1"},
         "zentrova: a render without input files needs --sample-rate HZ (the rate to render at; -i IN gives the "
         "input's)"},
        {{"render", sine, "-o", out, "--sample-rate", "48000"},
         "zentrova: a render without input files needs --seconds S (how much to render; with -i IN it ends with the "
         "input)"},
        {{"render", gain, "-o", out, "--sample-rate", "48000", "--seconds", "1"},
         "zentrova: '" + gain + "' reads its input (a connection from inputNode) and no -i IN was given: render "
         "takes one -i IN per input bus"},
        {{"render", gain, "-i", input},
         "zentrova: '" + gain + "' has 1 output bus and no -o OUT was given: render takes one -o OUT per output bus"},
        {{"render", gain, "-i", input, "-i", input, "-o", out},
         "zentrova: '" + gain + "' has 1 input bus and 2 inputs were given: render takes one input per input bus"},
        {{"render", gain, "-i", input, "-o", out, "-o", dir.file("two.wav")},
         "zentrova: '" + gain + "' has 1 output bus and 2 outputs were given: render takes one output per output bus"},
        {{"render", gain, "-i", input, "-o", out, "--block-ms", "2000"},
         "zentrova: invalid value '2000' for '--block-ms': at 48000 Hz (the rate of the first input file) it takes "
         "a whole number of milliseconds from 1 to 1000"},
        {{"render", gain, "-i", input, "-o", out, "--quiet", "--verbose"}, "zentrova: unknown option '--verbose' for render"},
        {{"render", gain, "-i", input, "-o", out, "--channels", "3"},
         "zentrova: invalid value '3' for '--channels': with -i files it takes 1 or 2 (an input is played with at "
         "most 2 channels); without them 1 to 1024"},
        {{"play", "--graph", gain, "--seconds", "1", "--loud"}, "zentrova: unknown option '--loud' for play"},
        {{"render", dir.file("none.json"), "-i", input, "-o", out},
         "zentrova: cannot open '" + dir.file("none.json") + "': No such file or directory"},
        {{"play", "--graph", dir.file("none.json"), "--seconds", "1"},
         "zentrova: cannot open '" + dir.file("none.json") + "': No such file or directory"},
        {{"rpc", dir.file("none.jsonl")}, "zentrova: cannot open '" + dir.file("none.jsonl") + "': No such file or directory"},
    };
    for (const Case& c : cases) {
        // arguments[1] is there in each row, the shortest being the rpc one with two entries. A
        // new row needs at least a command and one argument.
        SCOPED_TRACE(c.arguments[1] + " " + c.says);
        const HostResult r = host(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // The first line is cut to the length of the expected text, so a row may give only the
        // beginning of the line, and whatever follows on later lines is not checked. Without any
        // newline, find returns npos and substr takes the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')).substr(0, c.says.size()), c.says) << r.err;
        // The rows share this one output path and none may create it, so a file left by an early
        // row would make the later ones fail as well.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// --channels N sets the render's channel count: the graph carries N channels, the output has N.
TEST_F(HostGraphFileTest, ChannelsAboveTwoAreRendered) {
    const std::string sine = write("sine.json", R"({"nodes":[{"type":"Zentrova.SineGenerator","id":"s"}],)"
                                                R"("connections":[{"sourceNode":"s","destinationNode":"outputNode"}]})");
    // The list holds character pointers; taking each as a std::string is what allows the + in the
    // file name and in the expected text below.
    for (const std::string channels : {"1", "3", "6"}) {
        SCOPED_TRACE(channels);
        const std::string out = dir.file("sine" + channels + ".wav");
        const HostResult r =
            host({"render", sine, "-o", out, "--sample-rate", "48000", "--seconds", "0.5", "--channels", channels, "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // soxi -c prints just the channel count and a newline, so "6" is expected as "6\n". The
        // count is thus read from the finished file's header and not from what the host says.
        const ToolResult soxi = runTool({"soxi", "-c", out});
        EXPECT_EQ(soxi.out, channels + "\n");
    }
}

// An input the graph file asks to read as more channels than a player plays is refused at once;
// before, the render never ended and filled the temporary folder.
TEST_F(HostGraphFileTest, AnInputReadAsMoreChannelsThanAPlayerPlaysIsRefused) {
    // This file holds the graph under "graph" and names its own input under "inputFiles", so the
    // command line has no -i. The graph's maximum and --channels are both 3 as well, which leaves
    // the input's own "numberOfChannels" as the thing to refuse.
    const std::string file = write(
        "three.json", R"({"graph":{"maxNumberOfChannels":3,"nodes":[{"type":"Zentrova.Gain","id":"g"}],)" + kChain +
                          R"(},"inputFiles":[{"filePath":")" + input + R"(","numberOfChannels":3}]})");
    const std::string out = dir.file("three.wav");
    const HostResult r = host({"render", file, "-o", out, "--channels", "3", "--quiet"});
    // The status is 1 here, while the mistakes in options and graphs tested elsewhere in these
    // tests give 2.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "zentrova: Input file " + input + " is to be read as 3 channels (its \"numberOfChannels\"); an "
                     "input is played with 1 or 2\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// render and play give the same status and text for the same mistake in a graph file.
TEST_F(HostGraphFileTest, RenderAndPlayAnswerAGraphMistakeAlike) {
    struct Case {
        const char* what;
        std::string graph;
        std::string says; // after "zentrova: '<file>': "
    };
    // The texts pin how a place in the graph is named. A bus index given in the file follows the
    // node after a colon, as in g:3, and one left out is not shown, as in "inputNode -> h". A node
    // without an ID is named by its position counted from 1, so the first entry is "Node 1".
    const Case cases[] = {
        {"a bus index out of range",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"}],"connections":[{"sourceNode":"inputNode","destinationNode":"g",)"
         R"("destinationBusIndex":3},{"sourceNode":"g","destinationNode":"outputNode"}]})",
         "Could not create connection: Could not connect node because the destination bus index is out of range. "
         "(connection inputNode -> g:3)"},
        {"one bus feeding two inputs",
         R"({"nodes":[{"type":"Zentrova.Gain","id":"g"},{"type":"Zentrova.Gain","id":"h"}],"connections":[)"
         R"({"sourceNode":"inputNode","destinationNode":"g"},{"sourceNode":"inputNode","destinationNode":"h"},)"
         R"({"sourceNode":"g","destinationNode":"outputNode"}]})",
         "Could not create connection: Could not connect node because the source node has no available output "
         "buses. For one bus to feed several inputs, name its \"sourceBusIndex\" in each connection, or copy it "
         "with a Zentrova.BusSplitter. (connection inputNode -> h)"},
        {"a node without an ID", R"({"nodes":[{"type":"Zentrova.Gain"}],)" + kChain + "}",
         "Node 1 (Zentrova.Gain) has no \"id\": connections name nodes by it."},
        {"an unknown type", R"({"nodes":[{"type":"Zentrova.Gian","id":"g"}],)" + kChain + "}",
         "Node 'g': no node type 'Zentrova.Gian' is published. 'zentrova types --nodes' lists the node types."},
        {"a sample rate written as text",
         R"({"nodes":[{"type":"Zentrova.Resampler","id":"r","config":{"inputSampleRate":"48k"}},)"
         R"({"type":"Zentrova.Gain","id":"g"}],)" + kChain + "}",
         "Node 'r' (Zentrova.Resampler): Value for 'inputSampleRate' must be a whole number between 0 and 4294967295, "
         "not \"48k\"."},
        {"a list of nodes that is an object", R"({"nodes":{}})",
         "The graph: Value for 'nodes' must be an array. It is an object."},
        {"an AudioPlayer whose file is missing",
         R"({"nodes":[{"type":"Zentrova.AudioPlayer","id":"p","config":{"audioFilePath":"/nonexistent/a.wav"}},)"
         R"({"type":"Zentrova.Gain","id":"g"}],)" + kChain + "}",
         "Could not add node to the audio graph: Could not create node: Could not load audio file "
         "'/nonexistent/a.wav': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row writes over the same bad.json, so both commands have to run on it before the
        // next row starts. The expected line is built once from this path and used for both, which
        // is what holds render and play to one wording.
        const std::string file = write("bad.json", c.graph);
        const std::string expected = "zentrova: '" + file + "': " + c.says + "\n";
        const HostResult rendered = host({"render", file, "-i", input, "-o", dir.file("out.wav")});
        EXPECT_EQ(rendered.exitCode, 2);
        EXPECT_EQ(rendered.err, expected);
        // Play gets the same file as its input that render got, so the two commands differ only in
        // how they are called and not in the formats the graph sees.
        const HostResult played = host({"play", "--graph", file, "--in", input, "--pacing", "fast"});
        EXPECT_EQ(played.exitCode, 2);
        EXPECT_EQ(played.err, expected);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    }
}

// The input has two channels, so the graph offers the node a stereo input bus, and the node takes
// none of what it is offered. The answer has to be a single line with status 2 that names the
// node, the format of each bus and the command that lists what the node accepts.
TEST_F(HostGraphFileTest, AFormatNoNodeTakesIsSaidInOneLine) {
    const std::string file = write("mono.json", R"({"nodes":[{"type":"Zentrova.MonoToMultiChannel","id":"m"}],)"
                                                R"("connections":[{"sourceNode":"inputNode","destinationNode":"m"},)"
                                                R"({"sourceNode":"m","destinationNode":"outputNode"}]})");
    const HostResult r = host({"render", file, "-i", input, "-o", dir.file("out.wav"), "--quiet"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "zentrova: '" + file + "': node 'm' (Zentrova.MonoToMultiChannel) takes none of the formats the "
                     "graph gives it: input bus 0 2 channels at 48000 Hz, output bus 0 2 channels at 48000 Hz "
                     "('zentrova types --node Zentrova.MonoToMultiChannel' says what it takes)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));

    // A node that says why it refuses has its reason in the line too.
    const std::string resampled = std::string(ZENTROVA_SOURCE_DIR) + "/examples/graphs/resampled-input.json";
    // The graph is one of the examples in the source tree, so its node ID 'down' and its node type
    // are part of the expected text: editing that example can break this test. The output bus
    // reads "unset" where the node's input bus reads 2 channels at 48000 Hz.
    const HostResult why = host({"render", resampled, "-i", input, "-o", dir.file("out.wav"), "--quiet"});
    EXPECT_EQ(why.exitCode, 2);
    EXPECT_EQ(why.err, "zentrova: '" + resampled + "': node 'down' (Zentrova.Resampler) takes none of the formats the "
                       "graph gives it: input bus 0 2 channels at 48000 Hz, output bus 0 unset; it says: Input number "
                       "of channels must be 1 (mono). ('zentrova types --node Zentrova.Resampler' says what it "
                       "takes); with mono files, --channels 1 renders in one channel\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
}

// What makes a graph do nothing is said once, one line each; a file without a graph object is a
// usage error naming what it holds.
TEST_F(HostGraphFileTest, AGraphThatDoesNothingIsSaid) {
    // Gain is fed but leads nowhere, so the output bus has no source. That is a warning and not an
    // error: the status stays 0 and the line names the output file that gets the silence.
    const std::string unconnected =
        write("unconnected.json", R"({"nodes":[{"type":"Zentrova.Gain","id":"g"}],)"
                                  R"("connections":[{"sourceNode":"inputNode","destinationNode":"g"}]})");
    const std::string out = dir.file("out.wav");
    HostResult r = host({"render", unconnected, "-i", input, "-o", out, "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "zentrova: warning: '" + unconnected + "': output bus 0 receives no connection: '" + out +
                         "' gets silence\n");

    // An empty object still counts as a graph, one with no nodes, and is rendered with a warning.
    // The array and the text further down are valid JSON too, but they are not objects and are
    // refused with status 2.
    const std::string empty = write("empty.json", "{}");
    r = host({"render", empty, "-i", input, "-o", out, "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "zentrova: warning: '" + empty +
                         "': the graph is empty (no nodes, no connections): it makes nothing but silence\n");
    r = host({"play", "--graph", empty, "--sine", "440", "--seconds", "0.1", "--pacing", "fast"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // For play only the number of lines is held, not the wording: one warning and nothing more.
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;

    // The connection to outputNode names sourceBusIndex 0 because the first one already uses that
    // bus; without the index it would be refused, like the row "one bus feeding two inputs" above.
    // As the output is fed, no warning about silence is due, and the two lines expected are the
    // one for the Recorder and the one for the Timeline.
    const std::string idle = write(
        "idle.json", R"({"nodes":[{"type":"Zentrova.Gain","id":"g"},{"type":"Zentrova.Recorder","id":"r"},)"
                     R"({"type":"Zentrova.Timeline","id":"t"}],"connections":[{"sourceNode":"inputNode","destinationNode":"g"},)"
                     R"({"sourceNode":"g","destinationNode":"r"},{"sourceNode":"inputNode","sourceBusIndex":0,"destinationNode":"outputNode"}]})");
    r = host({"render", idle, "-i", input, "-o", out, "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineCount(r.err), 2u) << r.err;
    EXPECT_NE(r.err.find("node 'r' (Zentrova.Recorder) records only between its \"start\" and \"stop\" actions, which a "
                         "graph file cannot call"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("node 't' (Zentrova.Timeline) runs only after its \"start\" action"), std::string::npos) << r.err;

    // Each pair is the text of the file and the words the message uses for what it holds, so "[]"
    // must be answered with "holds an array, not a graph".
    for (const auto& [text, holds] : {std::pair{"[]", "an array"}, std::pair{"\"x\"", "a text"}}) {
        const std::string file = write("nograph.json", text);
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"render", file, "-i", input, "-o", dir.file("none.wav")},
              std::vector<std::string>{"play", "--graph", file, "--seconds", "1"}}) {
            r = host(arguments);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, "zentrova: '" + file + "' holds " + holds +
                                 ", not a graph: a graph file holds a JSON object with \"nodes\" and \"connections\"\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.wav")));
}

// `types --node X` shows what a graph file may set for X beside the unchanged type information;
// `types --nodes` stays as scripts read it; floats print in their shortest form.
TEST_F(HostGraphFileTest, TypesShowWhatAGraphFileMaySet) {
    // The short name is enough on the command line: the answer carries the full
    // "Zentrova.Timeline", checked below.
    HostResult r = host({"types", "--node", "Timeline"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json timeline = nlohmann::json::parse(r.out);
    // A reference is fine here because timeline is a named object that outlives it. at() throws
    // when the key is missing, which gtest reports as a failure of this test.
    const nlohmann::json& section = timeline.at("inAGraphFile");
    for (const char* key : {"bpm"})
        EXPECT_NE(std::find(section["properties"].begin(), section["properties"].end(), key), section["properties"].end());
    EXPECT_NE(std::find(section["configuration"].begin(), section["configuration"].end(), "numberOfOutputs"),
              section["configuration"].end());
    EXPECT_NE(std::find(section["actions"].begin(), section["actions"].end(), "start"), section["actions"].end());
    EXPECT_EQ(section["buses"]["countedBy"], nlohmann::json({"numberOfOutputs"}));
    // The type information itself is as the registry gives it.
    EXPECT_EQ(timeline.at("subtype"), "Zentrova.Timeline");

    r = host({"types", "--node", "Mixer"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // This has to be a copy. The parsed document is a temporary that is gone at the end of the
    // statement, and a reference obtained from at() would be left pointing into it.
    const nlohmann::json mixer = nlohmann::json::parse(r.out).at("inAGraphFile").at("buses");
    // No configuration is passed, so 4 and 1 are the bus counts of a Mixer that sets nothing;
    // countedBy names the key that changes the number of inputs.
    EXPECT_EQ(mixer["inputs"], 4);
    EXPECT_EQ(mixer["outputs"], 1);
    EXPECT_EQ(mixer["countedBy"], nlohmann::json({"numberOfInputs"}));

    r = host({"types", "--node", "Resampler"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json resampler = nlohmann::json::parse(r.out).at("inAGraphFile").at("configuration");
    for (const char* key : {"inputSampleRate", "outputSampleRate"})
        EXPECT_NE(std::find(resampler.begin(), resampler.end(), key), resampler.end()) << key;
    // What the node takes for a key its type information does not describe: the one declaration
    // that its reading and the graph check hold values to.
    EXPECT_EQ(nlohmann::json::parse(r.out).at("inAGraphFile").at("declared").at("inputSampleRate"),
              nlohmann::json::parse(R"({"type":"int","min":0,"max":4294967295,"usualMin":0,"usualMax":768000,"default":0})"));

    r = host({"types"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A float widened to double shows its rounding error after a run of zeros: 0.1f prints as
    // 0.10000000149011612, with seven zeros in a row, where the shortest form is 0.1. Any printed
    // number with such a run would trip this check.
    EXPECT_EQ(r.out.find("0000000"), std::string::npos) << "a float printed as the double nearest it";
    r = host({"types", "--nodes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The section belongs to the answer for a single node; in the --nodes listing it would change
    // what scripts parse.
    EXPECT_EQ(r.out.find("inAGraphFile"), std::string::npos);
}

// SIGTERM (as Ctrl-C's SIGINT) while `rpc` runs a long offline render stops it at the next block:
// the request answers an error, no output file is left, the status is 128 + 15.
TEST_F(HostGraphFileTest, AStopSignalStopsAnOfflineProcessUnderRpc) {
    const std::string output = dir.file("long.wav");
    // Two requests, one per line: the first creates the engine under the ID "off", the second
    // calls "process" on that ID, so their order matters. 3000 seconds at 48000 Hz are 144 million
    // frames, long enough for the signal to arrive while the render is still going.
    const std::string requests = write(
        "long.jsonl",
        R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Offline","objectID":"off",)"
        R"("config":{"sampleRate":48000,"maxNumberOfSecondsToRender":3000,"outputFiles":[{"filePath":")" + output +
            R"(","codec":"wav","numberOfChannels":1}],"graph":{"nodes":[{"type":"Zentrova.SineGenerator","id":"s"}],)"
            R"("connections":[{"sourceNode":"s","destinationNode":"outputNode"}]}}}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectID":"off","actionName":"process"}})"
            "\n");
    const std::unique_ptr<HostProcess> started = start({"rpc", requests});
    HostProcess& rpc = *started;
    ASSERT_TRUE(rpc.started());
    // The render is under way once its private output file holds audio.
    const auto recording = [&] {
        std::error_code ignored;
        // The child may create, rename or remove files while the folder is being read. The
        // overloads that take an error code keep that from throwing, and an increment that fails
        // turns the iterator into the end iterator, so the loop stops.
        for (auto each = std::filesystem::directory_iterator(dir.file(""), ignored);
             each != std::filesystem::directory_iterator(); each.increment(ignored)) {
            // A match starts with ".zentrova-" and ends with ".partial", whose 8 characters are
            // the 8 in the comparison. The length is tested first so that size() - 8 cannot wrap
            // round. A file that is still empty does not count, since audio must have been
            // written.
            const std::string name = each->path().filename().string();
            if (name.rfind(".zentrova-", 0) == 0 && name.size() > 8 &&
                name.compare(name.size() - 8, 8, ".partial") == 0 && each->file_size(ignored) > 0)
                return true;
        }
        return false;
    };
    // The signal may go out only after this holds; sent earlier, it could reach the process before
    // the render began and test something else. A fatal check ends the test here if no audio ever
    // appears.
    ASSERT_TRUE(rpc.waitFor(recording, 60)) << rpc.err();
    rpc.signal(SIGTERM);
    // SIGTERM is 15, so the status is 143, the number a shell reports for a process ended by that
    // signal.
    EXPECT_EQ(rpc.wait(120), 128 + SIGTERM) << rpc.err();
    // The expected text stops after "Render stopped after " because what follows depends on how
    // far the render came before the signal.
    EXPECT_NE(rpc.out().find(R"({"error":{"code":-32000,"message":"Render stopped after )"), std::string::npos)
        << rpc.out();
    EXPECT_NE(rpc.err().find("rpc stopped by SIGTERM"), std::string::npos) << rpc.err();
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(recording()) << "the private file went with the stopped render";
}
