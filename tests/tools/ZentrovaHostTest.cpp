// Runs the command-line host as its own process: request files in, JSON lines and exit codes out.
#include "HostTest.h"

#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zentrova::test::HostResult;

// Arguments as words between spaces: none of the tests' own holds one.
std::vector<std::string> words(const std::string& arguments) {
    std::vector<std::string> each;
    std::istringstream text(arguments);
    for (std::string word; text >> word;)
        each.push_back(word);
    return each;
}

class ZentrovaHostTest : public zentrova::test::HostTest {
protected:
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = dir.file(name);
        std::ofstream(path) << text;
        return path;
    }

    // `zentrova ARGUMENTS`, reading standard input from stdinFile when one is named.
    HostResult run(const std::vector<std::string>& arguments, const std::string& stdinFile = "") {
        Run how;
        if (!stdinFile.empty())
            how.input = stdinFile;
        return host(arguments, how);
    }
    HostResult run(const std::string& arguments) { return run(words(arguments)); }
};

TEST_F(ZentrovaHostTest, RpcAnswersEachRequestLineWithOneJsonLine) {
    const fs::path requests = write("requests.jsonl",
                                    R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"isInitialized"}})"
                                    "\n\n"
                                    R"({"id":"two","method":"getValue","params":{"objectURI":"nowhere","key":"x"}})"
                                    "\n"
                                    "not json\n");
    for (const bool fromStdin : {false, true}) {
        const HostResult r = fromStdin ? run({"rpc"}, requests.string()) : run({"rpc", requests.string()});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        ASSERT_EQ(r.lines.size(), 3u) << r.err;
        EXPECT_EQ(r.lines[0], R"({"id":1,"jsonrpc":"2.0","result":true})");
        EXPECT_EQ(r.lines[1],
                  R"({"error":{"code":-32000,"message":"Could not find object with URI: nowhere"},"id":"two","jsonrpc":"2.0"})");
        EXPECT_EQ(r.lines[2], R"({"error":{"code":-32700,"message":"Error processing command: not json"},"jsonrpc":"2.0"})");
        EXPECT_NE(r.err.find("[error] "), std::string::npos) << "log lines go to standard error";
    }
}

TEST_F(ZentrovaHostTest, TypesPrintsTheRegisteredTypesAsJson) {
    const HostResult all = run("types");
    ASSERT_EQ(all.exitCode, 0) << all.err;
    std::string text;
    for (const std::string& line : all.lines)
        text += line + "\n";
    const nlohmann::json types = nlohmann::json::parse(text);
    EXPECT_TRUE(types.contains("engines"));
    EXPECT_TRUE(types.contains("nodes"));
    EXPECT_TRUE(types.contains("objects"));

    const HostResult nodes = run("types --nodes");
    ASSERT_EQ(nodes.exitCode, 0) << nodes.err;
    std::string nodesText;
    for (const std::string& line : nodes.lines)
        nodesText += line + "\n";
    EXPECT_EQ(nlohmann::json::parse(nodesText), types["nodes"]);
}

TEST_F(ZentrovaHostTest, UsageErrorsExitWithTwoAndExplainOnStandardError) {
    struct Case {
        const char* arguments;
        int status;
        const char* stderrText;
    };
    const Case cases[] = {
        {"", 2, "missing command"},
        {"bogus", 2, "unknown command 'bogus'"},
        {"types --everything", 2, "unknown option '--everything'"},
        {"--log-level loud rpc", 2, "unknown log level 'loud'"},
        {"rpc /nonexistent/requests.jsonl", 2, "cannot open '/nonexistent/requests.jsonl'"},
        {"rpc a b", 2, "at most one file"},
    };
    for (const Case& c : cases) {
        const HostResult r = run(c.arguments);
        EXPECT_EQ(r.exitCode, c.status) << c.arguments;
        EXPECT_TRUE(r.lines.empty()) << c.arguments;
        EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << c.arguments << ": " << r.err;
    }
    const HostResult help = run("--help");
    EXPECT_EQ(help.exitCode, 0);
    ASSERT_FALSE(help.lines.empty());
    EXPECT_EQ(help.lines[0].rfind("Usage: zentrova", 0), 0u);
}

} // namespace

// The README's main job: the example request file drives a manual engine of two gain nodes from
// creation to destruction, and every request is answered with a result.
TEST_F(ZentrovaHostTest, TheExampleRunsAnEngineOfGainNodesEndToEnd) {
    const HostResult r = run({"rpc", std::string(ZENTROVA_SOURCE_DIR) + "/examples/gain-chain.jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 6u) << r.err;
    for (size_t i = 0; i < r.lines.size(); ++i) {
        const nlohmann::json reply = nlohmann::json::parse(r.lines[i]);
        EXPECT_EQ(reply["id"], i + 1);
        EXPECT_TRUE(reply.contains("result")) << r.lines[i];
    }
    EXPECT_EQ(r.lines[0], R"({"id":1,"jsonrpc":"2.0","result":"demo"})");
    EXPECT_EQ(r.lines[1], R"({"id":2,"jsonrpc":"2.0","result":0.5})");
    EXPECT_EQ(r.lines[2], R"({"id":3,"jsonrpc":"2.0","result":null})");
    const nlohmann::json state = nlohmann::json::parse(r.lines[4])["result"];
    EXPECT_EQ(state["type"], "Zentrova.Gain") << r.lines[4];
    EXPECT_EQ(state["properties"]["gain"], 0.25) << r.lines[4];
    EXPECT_EQ(state["properties"]["rampDurationMs"], 20) << r.lines[4];
    EXPECT_EQ(r.lines[5], R"({"id":6,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(r.err.find("[error]"), std::string::npos) << r.err;
}

// Every command explains itself with --help (exit 0, on standard output, nothing else), and a
// usage error is one line of reason and one that points at that help: never the whole text.
TEST_F(ZentrovaHostTest, EachCommandHasItsHelpAndUsageErrorsPointToIt) {
    for (const char* command : {"types", "rpc", "render", "serve", "play"}) {
        SCOPED_TRACE(command);
        for (const std::string& form : {std::string(command) + " --help", std::string(command) + " -h",
                                        "help " + std::string(command)}) {
            const HostResult help = run(form);
            EXPECT_EQ(help.exitCode, 0) << form << ": " << help.err;
            ASSERT_FALSE(help.lines.empty()) << form;
            EXPECT_EQ(help.lines[0].rfind(std::string("Usage: zentrova ") + command, 0), 0u) << help.lines[0];
            EXPECT_EQ(help.err, "") << form;
        }
    }
    struct Case {
        const char* arguments;
        const char* reason;
        const char* command; // whose help the second line names; "" for the host's
    };
    const Case cases[] = {
        {"render graph.json --block-ms x",
         "invalid value 'x' for '--block-ms': it takes a whole number of milliseconds from 1 to 48000, giving 1 to "
         "48000 frames per block",
         "render"},
        {"render", "render needs a graph file", "render"},
        {"render graph.json -o out", "'out' has no extension to choose a codec by (use .wav, .mp3 or .ogg)", "render"},
        {"types --engines --nodes", "types takes at most one option", "types"},
        {"types --node", "missing value for '--node'", "types"},
        {"rpc a b", "rpc takes at most one file", "rpc"},
        {"serve --port 70000",
         "invalid value '70000' for '--port': it takes a whole number from 0 to 65535 (0 picks a free port)", "serve"},
        {"serve --idle-session-seconds -1",
         "invalid value '-1' for '--idle-session-seconds': it takes a decimal number of seconds from 0 to 86400",
         "serve"},
        {"serve --idle-session-seconds 86401",
         "invalid value '86401' for '--idle-session-seconds': it takes a decimal number of seconds from 0 to 86400",
         "serve"},
        {"serve --send-stall-seconds x",
         "invalid value 'x' for '--send-stall-seconds': it takes a decimal number of seconds from 0 to 86400", "serve"},
        {"play --sine 440 --seconds 1", "play needs --graph FILE", "play"},
        {"play --graph g.json --pacing slow --seconds 1", "--pacing must be clocked or fast", "play"},
        {"bogus", "unknown command 'bogus'", ""},
        {"--log-level", "missing value for '--log-level'", ""},
        {"", "missing command", ""},
    };
    for (const Case& c : cases) {
        const HostResult r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_TRUE(r.lines.empty()) << c.arguments;
        const std::string command = *c.command == '\0' ? "" : std::string(c.command) + " ";
        EXPECT_EQ(r.err, "zentrova: " + std::string(c.reason) + "\ntry 'zentrova " + command + "--help'\n")
            << c.arguments;
    }
}

// serve's help lists each limit with the default the server starts with, taken from the control
// server's own limits (but for idle sessions, which serve closes for newcomers after 10 s and the
// library class never, and event listeners, which the library does not bound), in one aligned
// column after the limits' heading.
TEST_F(ZentrovaHostTest, ServeHelpShowsTheLimitsDefaultsTheServerStartsWith) {
    const zentrova::ZentrovaWebSocketServer::Limits defaults;
    EXPECT_EQ(defaults.idleSessionEviction.count(), 0);
    const zentrova::ResourceLimits::Settings& sdk = defaults.resources;
    EXPECT_EQ(sdk.maxEventListeners, 0u);
    EXPECT_EQ(sdk.maxEventListenersPerSession, 0u);
    const auto seconds = [](double value) {
        std::ostringstream text;
        text << value;
        return text.str();
    };
    const std::pair<std::string, std::string> expected[] = {
        {"--max-message-bytes N", std::to_string(defaults.maxMessageBytes)},
        {"--max-send-queue-bytes N", std::to_string(defaults.maxTotalSendQueueBytes)},
        {"--max-receive-queue-bytes N", std::to_string(defaults.maxTotalReceiveQueueBytes)},
        {"--max-receive-ahead-bytes N", std::to_string(defaults.maxReceiveAheadBytes)},
        {"--max-decoded-audio-bytes N", std::to_string(sdk.maxDecodedAudioBytes)},
        {"--max-engines N", std::to_string(sdk.maxEngines)},
        {"--max-nodes-per-graph N", std::to_string(sdk.maxNodesPerGraph)},
        {"--max-buses-per-node N", std::to_string(sdk.maxBusesPerNode)},
        {"--max-sample-seconds S", seconds(sdk.maxSampleSeconds)},
        {"--max-node-threads N", std::to_string(sdk.maxNodeThreads)},
        {"--max-render-seconds S", seconds(sdk.maxRenderSeconds)},
        {"--max-output-bytes N", std::to_string(sdk.maxOutputBytes)},
        {"--max-buffered-audio-bytes N", std::to_string(sdk.maxBufferedAudioBytes)},
        {"--max-event-listeners N", "65536"},
        {"--max-session-listeners N", "1024"},
        {"--max-connections N", std::to_string(defaults.maxConnections)},
        {"--max-address-connections N", std::to_string(defaults.maxConnectionsPerAddress)},
        {"--max-unchecked N", std::to_string(defaults.maxUncheckedConnections)},
        {"--head-timeout-seconds S", seconds(defaults.headTimeout.count() / 1000.0)},
        {"--idle-session-seconds S", "10"},
        {"--send-stall-seconds S", seconds(defaults.sendStallTimeout.count() / 1000.0)},
        {"--message-timeout-seconds S", seconds(defaults.messageTimeout.count() / 1000.0)},
    };
    const HostResult help = run("serve --help");
    ASSERT_EQ(help.exitCode, 0) << help.err;
    size_t heading = 0;
    while (heading < help.lines.size() && help.lines[heading].rfind("option's setting):", 0) != 0)
        ++heading;
    ASSERT_LT(heading + std::size(expected) + 1, help.lines.size()) << "the limits follow their heading";
    for (size_t i = 0; i < std::size(expected); ++i) {
        const std::string& line = help.lines[heading + 1 + i];
        const auto& [option, value] = expected[i];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("  " + option + " ", 0), 0u);
        EXPECT_NE(line.find_first_not_of(' ', 2 + option.size()), std::string::npos);
        EXPECT_EQ(line.find_first_not_of(' ', 2 + option.size()), 32u) << "descriptions in one column";
        const std::string tail = " (" + value + ")";
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    }
    EXPECT_EQ(help.lines[heading + 1 + std::size(expected)], "");
}

TEST_F(ZentrovaHostTest, VersionNamesTheVersionAndBuild) {
    const HostResult r = run("--version");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "zentrova 1.0.0 (build 1)");
    EXPECT_EQ(r.err, "");
}

// The host faces the network, so it uses the system's shared OpenSSL libraries, whose security
// updates then reach it without a rebuild (a copy linked in from the archives would not get them).
// It loads them when a command may make or take a connection (rpc, serve, play), not when it
// starts: `--version` loads neither. The loader names each library it loads, and where from, when
// LD_DEBUG=files is set.
TEST_F(ZentrovaHostTest, LoadsTheSystemsSharedOpenSslLibraries) {
    auto loadedBy = [&](const std::string& arguments) {
        const std::string listing = dir.file("loaded.txt");
        Run how;
        how.environment = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + listing};
        EXPECT_EQ(host(words(arguments), how).exitCode, 0) << arguments;
        // The loader adds the process id to the file's name.
        std::string loaded;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("loaded.txt", 0) == 0) {
                std::ifstream in(entry.path());
                loaded.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                fs::remove(entry.path());
            }
        return loaded;
    };
    const std::string rpc = loadedBy("rpc");
    EXPECT_NE(rpc.find("libc.so"), std::string::npos) << rpc;
    EXPECT_NE(rpc.find("/libssl.so.3"), std::string::npos) << rpc;
    EXPECT_NE(rpc.find("/libcrypto.so.3"), std::string::npos) << rpc;
    const std::string version = loadedBy("--version");
    EXPECT_NE(version.find("libc.so"), std::string::npos) << version;
    EXPECT_EQ(version.find("libssl"), std::string::npos) << version;
    EXPECT_EQ(version.find("libcrypto"), std::string::npos) << version;
}

// One node type whole, so that a graph can be written from it: its properties with types,
// defaults and ranges, and what it inherits.
TEST_F(ZentrovaHostTest, TypesNodePrintsOneNodeTypeWhole) {
    for (const char* name : {"Zentrova.NoiseGate", "NoiseGate", "noisegate"}) {
        SCOPED_TRACE(name);
        const HostResult r = run({"types", "--node", name});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string text;
        for (const std::string& line : r.lines)
            text += line + "\n";
        const nlohmann::json type = nlohmann::json::parse(text);
        EXPECT_EQ(type["subtype"], "Zentrova.NoiseGate");
        const nlohmann::json& threshold = type["properties"]["openThresholdDB"];
        EXPECT_EQ(threshold["type"], "float");
        EXPECT_EQ(threshold["default"], -40.0);
        EXPECT_EQ(threshold["min"], -96.0);
        EXPECT_EQ(threshold["max"], 24.0);
        EXPECT_EQ(threshold["unit"], "dB");
        EXPECT_EQ(type["properties"]["title"]["inheritedFrom"], "Node");
        EXPECT_TRUE(type["actions"].contains("getState"));
        EXPECT_TRUE(type.contains("configuration"));
        EXPECT_TRUE(type.contains("events"));
    }
    const HostResult unknown = run("types --node Zentrova.Nothing");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.lines.empty());
    EXPECT_EQ(unknown.err, "zentrova: no node type 'Zentrova.Nothing'; 'zentrova types --nodes' lists them\n");
}

namespace {

// A createEngine request for a chain of `count` gain nodes from the graph's input to its output:
// about a hundred bytes of JSON per node.
std::string gainChainRequest(int count) {
    std::string nodes;
    std::string connections = R"({"sourceNode":"inputNode","destinationNode":"g0"})";
    for (int i = 0; i < count; ++i) {
        const std::string id = "g" + std::to_string(i);
        nodes += (i == 0 ? "" : ",") + std::string(R"({"type":"Zentrova.Gain","id":")") + id +
                 R"(","properties":{"gain":0.5}})";
        const std::string next = i + 1 == count ? "outputNode" : "g" + std::to_string(i + 1);
        connections += R"(,{"sourceNode":")" + id + R"(","destinationNode":")" + next + R"("})";
    }
    return R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual",)"
           R"("id":"chain","config":{"graph":{"nodes":[)" +
           nodes + "],\"connections\":[" + connections + "]}}}}}";
}

} // namespace

// An ordinary request, however many small values it holds, is not refused for the memory its values
// take: `zentrova rpc` sets no request budget, and builds a 4,000-node chain (some 400 KB of JSON).
TEST_F(ZentrovaHostTest, RpcBuildsAGraphOfThousandsOfNodes) {
    const std::string request = gainChainRequest(4000);
    ASSERT_GT(request.size(), 380000u);
    const fs::path requests =
        write("chain.jsonl", request + "\n" +
                                 R"({"jsonrpc":"2.0","id":2,"method":"getValue","params":{"objectURI":"g3999","key":"gain"}})" +
                                 "\n");
    const HostResult r = run({"rpc", requests.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 2u) << r.err;
    EXPECT_EQ(r.lines[0], R"({"id":1,"jsonrpc":"2.0","result":"chain"})");
    EXPECT_EQ(r.lines[1], R"({"id":2,"jsonrpc":"2.0","result":0.5})");
}
