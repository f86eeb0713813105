// One limit holds what `zentrova serve` stores for its peers in "@system", "@user" and "@output"
// together, whichever way a file arrives: an HTTP upload (curl), the JSON-RPC action "uploadFile",
// a render, a diagnostic recorder's dump. Each is refused by name once the three directories would
// pass it, and nothing is stored; writes admitted at the same time never pass it together.
// "uploadFile" replaces the file at its path and counts by the net change.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRefusal = "exceeds the limit of 100000 bytes (setting maxOutputBytes)";

class ServeAssetQuotaTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* alias : {"assets/system", "assets/user", "assets/output"})
            fs::create_directories(root / alias);
        // 90,000 of the 100,000 bytes are taken before any peer comes: most in "@user" and
        // "@system", which the old limit did not look at.
        write("assets/user/old.bin", std::string(50000, 'u'));
        write("assets/system/old.bin", std::string(30000, 's'));
        write("assets/output/old.bin", std::string(10000, 'o'));
        server = std::make_unique<ServeProcess>(root / "assets", std::vector<std::string>{"--max-output-bytes", "100000"});
        session = std::make_unique<TestClient>(server->port());
        ASSERT_NE(session->upgrade("/").find(" 101 "), std::string::npos);
    }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(root / name, std::ios::binary) << bytes;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(root / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    json call(const std::string& method, const json& params) { return rpcCall(*session, method, params); }

    json upload(const std::string& path, const std::string& bytes) {
        return call("callAction", {{"objectURI", "zentrova"},
                                   {"actionName", "uploadFile"},
                                   {"params", {{"path", path}, {"size", bytes.size()}, {"data", base64(bytes)}}}});
    }

    static std::string base64(const std::string& bytes) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
            if (i + 1 < bytes.size())
                n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size())
                n |= static_cast<uint8_t>(bytes[i + 2]);
            out += alphabet[(n >> 18) & 63];
            out += alphabet[(n >> 12) & 63];
            out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
            out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
        }
        return out;
    }

    // curl's multipart POST of one file to an asset directory: the status and the body.
    std::pair<int, std::string> curlUpload(const std::string& alias, const std::string& file) const {
        const std::string body = root / "curl-body.txt";
        const std::string command = "curl -s -m 60 -o '" + body + "' -w '%{http_code}' -F 'f=@" + file +
                                    "' http://127.0.0.1:" + std::to_string(server->port()) + "/assets/" + alias;
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return {0, {}};
        char status[16] = {};
        const std::size_t n = std::fread(status, 1, sizeof status - 1, pipe);
        ::pclose(pipe);
        std::ifstream in(body);
        return {std::atoi(std::string(status, n).c_str()),
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    }

    static std::string errorOf(const json& reply) {
        return reply.contains("error") ? reply["error"].value("message", "") : std::string();
    }

    ScratchDirectory root;
    std::unique_ptr<ServeProcess> server;
    std::unique_ptr<TestClient> session;
};

TEST_F(ServeAssetQuotaTest, HttpUploadsIntoAnyAssetDirectoryAreHeldToTheLimit) {
    const std::string big = root / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(20000, 'x');
    for (const char* alias : {"user", "system", "output"}) {
        SCOPED_TRACE(alias);
        const auto [status, body] = curlUpload(alias, big);
        EXPECT_EQ(status, 413);
        EXPECT_NE(body.find(kRefusal), std::string::npos) << body;
        EXPECT_FALSE(fs::exists(fs::path(root / "assets") / alias / "big.bin"));
    }
    const std::string small = root / "small.bin";
    std::ofstream(small, std::ios::binary) << std::string(5000, 'x');
    EXPECT_EQ(curlUpload("user", small).first, 201);
    EXPECT_EQ(read("assets/user/small.bin").size(), 5000u);
}

TEST_F(ServeAssetQuotaTest, UploadFileReplacesAndIsHeldToTheLimitByItsNetChange) {
    const json refused = upload("@user/big.bin", std::string(20000, 'x'));
    EXPECT_NE(errorOf(refused).find(kRefusal), std::string::npos) << refused.dump();
    EXPECT_FALSE(fs::exists(root / "assets/user/big.bin"));

    // 50,000 bytes replaced by 55,000: 5,000 more of the 10,000 left.
    const json replaced = upload("@user/old.bin", std::string(55000, 'n'));
    ASSERT_TRUE(replaced.contains("result") && replaced["result"].is_null()) << replaced.dump();
    EXPECT_EQ(read("assets/user/old.bin"), std::string(55000, 'n'));
    EXPECT_FALSE(fs::exists(root / "assets/user/old_1.bin"));
    const json again = upload("@user/old.bin", "newer bytes");
    ASSERT_TRUE(again.contains("result")) << again.dump();
    EXPECT_EQ(read("assets/user/old.bin"), "newer bytes");
    const json download = call("callAction", {{"objectURI", "zentrova"},
                                              {"actionName", "downloadFile"},
                                              {"params", {{"path", "@user/old.bin"}}}});
    EXPECT_EQ(download["result"].value("data", ""), base64("newer bytes")) << download.dump();
    // The room the old content held is free again: 40,000 bytes fit, 20,000 more do not.
    EXPECT_TRUE(upload("@output/fresh.bin", std::string(40000, 'f')).contains("result"));
    EXPECT_NE(errorOf(upload("@output/more.bin", std::string(20000, 'm'))).find(kRefusal), std::string::npos);
}

TEST_F(ServeAssetQuotaTest, UploadsAdmittedTogetherNeverPassTheLimitTogether) {
    // Ten uploads of 4,000 bytes against the 10,000 left, every head and half of every body sent
    // before any body ends: at most two may be admitted.
    constexpr int kUploads = 10;
    const std::string boundary = "quota-boundary";
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<std::string> rests;
    for (int i = 0; i < kUploads; ++i) {
        const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"p" +
                                 std::to_string(i) + ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                                 std::string(4000, 'p') + "\r\n--" + boundary + "--\r\n";
        clients.push_back(std::make_unique<TestClient>(server->port()));
        clients.back()->send("POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                             "boundary=" + boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body.substr(0, body.size() / 2));
        rests.push_back(body.substr(body.size() / 2));
    }
    int created = 0;
    for (int i = 0; i < kUploads; ++i) {
        try {
            clients[i]->send(rests[i]);
        } catch (const std::exception&) {
            // A refused upload's connection may be closed already.
        }
        const HttpAnswer answer = parseAnswer(clients[i]->readHead());
        if (answer.status == 201)
            ++created;
        else
            EXPECT_EQ(answer.status, 413) << answer.raw;
    }
    EXPECT_GE(created, 1);
    EXPECT_LE(created, 2);
    uintmax_t stored = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "assets"))
        if (entry.is_regular_file())
            stored += entry.file_size();
    EXPECT_LE(stored, 100000u);
}

TEST_F(ServeAssetQuotaTest, ARenderIntoUserBeyondTheLimitIsRefused) {
    // A second of 16-bit mono at 8 kHz: 16,000 bytes, more than the 10,000 left.
    const auto render = [&](const std::string& id, const std::string& path, double seconds) {
        json graph = {{"numberOfInputs", 0}};
        graph["nodes"] = json::array({{{"type", "Zentrova.SineGenerator"}, {"id", id + "-sine"}}});
        graph["connections"] = json::array({{{"sourceNode", id + "-sine"}, {"destinationNode", "outputNode"}}});
        const json created = call(
            "createEngine",
            {{"config",
              {{"type", "Zentrova.Offline"},
               {"objectID", id},
               {"config",
                {{"sampleRate", 8000},
                 {"maxNumberOfSecondsToRender", seconds},
                 {"graph", graph},
                 {"outputFiles", json::array({{{"filePath", path}, {"numberOfChannels", 1}}})}}}}}});
        EXPECT_EQ(created.value("result", ""), id) << created.dump();
        return call("callAction", {{"objectURI", id}, {"actionName", "process"}, {"params", json::object()}});
    };
    const json refused = render("long", "@user/long.wav", 1.0);
    EXPECT_NE(errorOf(refused).find(kRefusal), std::string::npos) << refused.dump();
    EXPECT_FALSE(fs::exists(root / "assets/user/long.wav"));
    const json written = render("short", "@user/short.wav", 0.25);
    EXPECT_EQ(written.value("result", false), true) << written.dump();
    EXPECT_TRUE(fs::is_regular_file(root / "assets/user/short.wav"));
}

TEST_F(ServeAssetQuotaTest, ADumpIntoUserBeyondTheLimitIsRefusedByName) {
    // The render's own file takes 8,000 of the 10,000 bytes left; the half second the recorder
    // keeps would take 8,000 more.
    json graph = {{"id", "diagGraph"}, {"numberOfInputs", 0}};
    graph["nodes"] = json::array({{{"type", "Zentrova.SineGenerator"}, {"id", "sine"}},
                                  {{"type", "Zentrova.DiagnosticRecorder"}, {"id", "diag"}, {"config", {{"sampleSeconds", 2}}}}});
    graph["connections"] = json::array({{{"sourceNode", "sine"}, {"destinationNode", "diag"}},
                                        {{"sourceNode", "diag"}, {"destinationNode", "outputNode"}}});
    const json created = call("createEngine", {{"config",
                                                {{"type", "Zentrova.Offline"},
                                                 {"objectID", "diagRender"},
                                                 {"config",
                                                  {{"sampleRate", 8000},
                                                   {"maxNumberOfSecondsToRender", 0.5},
                                                   {"graph", graph},
                                                   {"outputFiles", json::array({{{"filePath", "@output/diag-render.wav"},
                                                                                 {"numberOfChannels", 1}}})}}}}}});
    ASSERT_EQ(created.value("result", ""), "diagRender") << created.dump();
    const json rendered = call("callAction", {{"objectURI", "diagRender"}, {"actionName", "process"}, {"params", json::object()}});
    ASSERT_EQ(rendered.value("result", false), true) << rendered.dump();
    const json dumped = call("callAction", {{"objectURI", "diag"}, {"actionName", "dump"}, {"params", {{"filePath", "@user/diag"}}}});
    EXPECT_NE(errorOf(dumped).find(kRefusal), std::string::npos) << dumped.dump();
    EXPECT_FALSE(fs::exists(root / "assets/user/diag_recording.wav"));
}

} // namespace
} // namespace zentrova::test
