// One limit holds what `zentrova serve` stores for its peers in "@system", "@user" and "@output"
// together, whichever way a file arrives: an HTTP upload (curl), the JSON-RPC action "uploadFile",
// a render, a diagnostic recorder's dump. Each is refused by name once the three directories would
// pass it, and nothing is stored; writes admitted at the same time never pass it together.
// "uploadFile" and a render replace the file at their path: written whole beside it, they count
// whole until they take its name, and by what they leave after. What the server counts is what
// `du -b` finds, after every kind of write and delete, and also while a file is replaced.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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

    // Each call on a session of its own: between calls a test uploads and compares files for
    // seconds, and a loaded machine stretches that past the heartbeat, which ends a session whose
    // peer answers no ping for so long.
    json call(const std::string& method, const json& params) {
        TestClient fresh(server->port());
        if (fresh.upgrade("/").find(" 101 ") == std::string::npos)
            return json{{"error", {{"message", "no session"}}}};
        return rpcCall(fresh, method, params);
    }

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

TEST_F(ServeAssetQuotaTest, UploadFileReplacesAndIsHeldToTheLimitBesideTheFileItReplaces) {
    const json refused = upload("@user/big.bin", std::string(20000, 'x'));
    EXPECT_NE(errorOf(refused).find(kRefusal), std::string::npos) << refused.dump();
    EXPECT_FALSE(fs::exists(root / "assets/user/big.bin"));

    // 50,000 bytes replaced by 45,000 would take 5,000 less once in place, but the new file is
    // written whole beside the old one: 135,000 bytes until the rename.
    const json shrunk = upload("@user/old.bin", std::string(45000, 'n'));
    EXPECT_NE(errorOf(shrunk).find(kRefusal), std::string::npos) << shrunk.dump();
    EXPECT_TRUE(read("assets/user/old.bin") == std::string(50000, 'u')) << "the file was replaced";
    // 10,000 bytes replaced by 9,000: 99,000 beside the old file.
    const json replaced = upload("@output/old.bin", std::string(9000, 'n'));
    ASSERT_TRUE(replaced.contains("result") && replaced["result"].is_null()) << replaced.dump();
    EXPECT_TRUE(read("assets/output/old.bin") == std::string(9000, 'n'));
    EXPECT_FALSE(fs::exists(root / "assets/output/old_1.bin"));
    const json again = upload("@output/old.bin", "newer bytes");
    ASSERT_TRUE(again.contains("result")) << again.dump();
    EXPECT_EQ(read("assets/output/old.bin"), "newer bytes");
    const json download = call("callAction", {{"objectURI", "zentrova"},
                                              {"actionName", "downloadFile"},
                                              {"params", {{"path", "@output/old.bin"}}}});
    EXPECT_EQ(download["result"].value("data", ""), base64("newer bytes")) << download.dump();
    // The room the old content held is free again: 80,011 bytes are stored, 19,000 more fit,
    // 1,000 after them do not.
    EXPECT_TRUE(upload("@output/fresh.bin", std::string(19000, 'f')).contains("result"));
    EXPECT_NE(errorOf(upload("@output/more.bin", std::string(1000, 'm'))).find(kRefusal), std::string::npos);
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


// What the three directories hold, as `du -b` counts it: each regular file, links not followed,
// private files beside their names included. Files may come and go while it looks.
uint64_t duBytes(const std::string& directory) {
    uint64_t sum = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code gone;
        if (!entry->is_symlink(gone) && entry->is_regular_file(gone)) {
            const uintmax_t size = entry->file_size(gone);
            sum += gone ? 0 : size;
        }
    }
    return sum;
}

// What the asset directories of a server hold while it writes: looked at every millisecond, and
// each time the server stops itself just before a new file takes its name (the preloaded
// OutputFaults library, "stop-before-placing": the new file is whole beside the one it replaces),
// after which the server is let go on. The most seen either way, and the number of such stops.
class HeldBytesWatcher {
public:
    HeldBytesWatcher(pid_t server, std::string directory)
        : server_(server), directory_(std::move(directory)), thread_([this] { watch(); }) {}
    ~HeldBytesWatcher() { stop(); }

    void stop() {
        ending_.store(true);
        if (thread_.joinable())
            thread_.join();
        ::kill(server_, SIGCONT);
    }
    uint64_t most() const { return most_.load(); }
    uint64_t mostAtStops() const { return mostAtStops_.load(); }
    int stops() const { return stops_.load(); }

private:
    bool serverStopped() const {
        std::ifstream in("/proc/" + std::to_string(server_) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
    }

    void watch() {
        while (!ending_.load()) {
            const bool stopped = serverStopped();
            const uint64_t held = duBytes(directory_);
            if (held > most_.load())
                most_.store(held);
            if (stopped) {
                if (held > mostAtStops_.load())
                    mostAtStops_.store(held);
                ++stops_;
                ::kill(server_, SIGCONT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const pid_t server_;
    const std::string directory_;
    std::atomic<bool> ending_{false};
    std::atomic<uint64_t> most_{0};
    std::atomic<uint64_t> mostAtStops_{0};
    std::atomic<int> stops_{0};
    std::thread thread_;
};

// A 16-bit stereo WAV file of `seconds` at 44.1 kHz (a quiet ramp), as a user would upload one.
std::string wav(double seconds) {
    const uint32_t frames = static_cast<uint32_t>(seconds * 44100);
    const uint32_t data = frames * 4;
    std::string bytes = "RIFF";
    const auto word = [&bytes](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    word(36 + data, 4);
    bytes += "WAVEfmt ";
    word(16, 4);
    word(1, 2);
    word(2, 2);
    word(44100, 4);
    word(44100 * 4, 4);
    word(4, 2);
    word(16, 2);
    bytes += "data";
    word(data, 4);
    for (uint32_t f = 0; f < frames; ++f) {
        word(f % 2000, 2);
        word(f % 3000, 2);
    }
    return bytes;
}

// A server under a quota of `limit` bytes, its log kept, and what its account counts read the way
// any peer can: an HTTP upload announcing more than the limit is refused naming the total it would
// have come to.
class ServeAssetCountTest : public ServeAssetQuotaTest {
protected:
    void SetUp() override {}
    // What the server said is the first thing to read when a test of it fails.
    void TearDown() override {
        if (!HasFailure())
            return;
        if (server && !server->running())
            std::cout << "the server ended, status " << server->endStatus() << "\n";
        std::ifstream in(std::string(root / "serve.log"));
        std::cout << "the server's log:\n" << in.rdbuf() << "\n";
    }

    // `environment` ("NAME=value") for the server's process.
    void start(uint64_t limit, std::vector<std::string> environment = {}) {
        limit_ = limit;
        for (const char* alias : {"assets/system", "assets/user", "assets/output"})
            fs::create_directories(root / alias);
        server = std::make_unique<ServeProcess>(root / "assets",
                                                std::vector<std::string>{"--max-output-bytes", std::to_string(limit)},
                                                root / "serve.log", std::move(environment));
        session = std::make_unique<TestClient>(server->port());
        ASSERT_NE(session->upgrade("/").find(" 101 "), std::string::npos);
    }

    uint64_t counted() const {
        const uint64_t probe = limit_ + 1;
        TestClient client(server->port());
        client.send("POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                    "boundary=x\r\nContent-Length: " + std::to_string(probe) + "\r\n\r\n");
        const HttpAnswer answer = parseAnswer(client.readUntilClosed(std::chrono::seconds(30)));
        EXPECT_EQ(answer.status, 413) << answer.raw;
        const std::size_t at = answer.body.find("A total of ");
        if (at == std::string::npos)
            return 0;
        return std::stoull(answer.body.substr(at + 11)) - probe;
    }

    // After every step: the account holds what the disk holds, and that is within the limit.
    void expectCountedAsStored(const std::string& step) const {
        SCOPED_TRACE(step);
        const uint64_t disk = duBytes(root / "assets");
        EXPECT_EQ(counted(), disk);
        EXPECT_LE(disk, limit_);
    }

    json render(const std::string& id, const json& inputs, const json& outputs, const json& settings = json::object()) {
        json graph = {{"numberOfInputs", inputs.empty() ? 0 : 1}, {"numberOfOutputs", outputs.size()}};
        graph["nodes"] = json::array();
        graph["connections"] = json::array();
        if (inputs.empty()) {
            graph["nodes"].push_back({{"type", "Zentrova.SineGenerator"}, {"id", id + "-sine"}});
            graph["connections"].push_back({{"sourceNode", id + "-sine"}, {"destinationNode", "outputNode"}});
        } else {
            graph["nodes"].push_back({{"type", "Zentrova.BusSplitter"}, {"id", id + "-split"}});
            graph["connections"].push_back({{"sourceNode", "inputNode"}, {"destinationNode", id + "-split"}});
            for (std::size_t i = 0; i < outputs.size(); ++i)
                graph["connections"].push_back({{"sourceNode", id + "-split"},
                                                {"destinationNode", "outputNode"},
                                                {"sourceBusIndex", i},
                                                {"destinationBusIndex", i}});
        }
        json config = settings;
        config["graph"] = graph;
        config["outputFiles"] = json::array();
        for (const json& path : outputs)
            config["outputFiles"].push_back({{"filePath", path}, {"numberOfChannels", 2}});
        config["inputFiles"] = json::array();
        for (const json& path : inputs)
            config["inputFiles"].push_back({{"filePath", path}, {"numberOfChannels", 2}});
        const json created = call("createEngine", {{"config", {{"type", "Zentrova.Offline"}, {"objectID", id}, {"config", config}}}});
        if (!created.contains("result"))
            return created;
        const json rendered = call("callAction", {{"objectURI", id}, {"actionName", "process"}, {"params", json::object()}});
        call("callAction", {{"objectURI", "zentrova"}, {"actionName", "destroyEngine"}, {"params", {{"engineID", id}}}});
        return rendered;
    }

    std::string log() const { return read("serve.log"); }

    uint64_t limit_ = 0;
};

// Under a 25 MiB quota, uploads over HTTP and through "uploadFile", renders over their own and
// each other's files, a render naming one file twice, a file uploaded under a private file's name
// and deletes: after each step the account holds what `du -b` finds (and never needed correcting),
// nothing passes 25 MiB, and an honest upload that fits is still taken at the end. (Half the sizes
// the fault was found with: each step counts the same way, and the files' bytes cost half the time.)
TEST_F(ServeAssetCountTest, EveryWayInAndOutCountsWhatTheDiskHolds) {
    constexpr uint64_t kMiB = 1024 * 1024;
    start(25 * kMiB);
    write("mib10.bin", std::string(10 * kMiB, 'a'));
    write("in.wav", wav(2.0));
    ASSERT_EQ(curlUpload("user", root / "mib10.bin").first, 201);
    expectCountedAsStored("an upload of 10 MiB");
    ASSERT_EQ(curlUpload("user", root / "in.wav").first, 201);
    expectCountedAsStored("the render's input");

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_EQ(curlUpload("user", root / "mib10.bin").first, 201);
            expectCountedAsStored("an upload of 10 MiB");
        }
        // One file named twice is refused, naming both; the user's file stays as it was.
        const json twice = render("twice", {"@user/in.wav"}, {"@user/mib10.bin", "@user/./mib10.bin"});
        EXPECT_NE(errorOf(twice).find("are one file"), std::string::npos) << twice.dump();
        EXPECT_TRUE(read("assets/user/mib10.bin") == std::string(10 * kMiB, 'a')) << "the user's file was changed";
        expectCountedAsStored("a render naming one file twice");
        // Rendered over the upload, shrinking it, then over the render's own file.
        for (const char* target : {"@user/mib10.bin", "@user/r.wav", "@user/r.wav"}) {
            const json written = render("over", {"@user/in.wav"}, {target});
            EXPECT_EQ(written.value("result", false), true) << written.dump();
            expectCountedAsStored(std::string("a render over ") + target);
        }
        // "uploadFile" over a render, larger, then smaller.
        for (const uint64_t size : {3 * kMiB, kMiB}) {
            const json replaced = upload("@user/r.wav", std::string(size, 'r'));
            EXPECT_TRUE(replaced.contains("result")) << replaced.dump();
            expectCountedAsStored("uploadFile over a render");
        }
        // Everything but the input deleted, one file at a time.
        for (const auto& entry : fs::directory_iterator(root / "assets/user")) {
            const std::string name = entry.path().filename().string();
            if (name == "in.wav")
                continue;
            const json deleted = call("callAction", {{"objectURI", "zentrova"},
                                                     {"actionName", "deleteFile"},
                                                     {"params", {{"path", "@user/" + name}}}});
            EXPECT_TRUE(deleted.contains("result")) << deleted.dump();
            expectCountedAsStored("a delete of " + name);
        }
    }

    // A file uploaded under a private file's name, then another upload into the folder.
    write(".upload-1-AAAAA0.partial", std::string(4 * kMiB, 'p'));
    const int partialStatus = curlUpload("output", root / ".upload-1-AAAAA0.partial").first;
    EXPECT_TRUE(partialStatus == 201 || (partialStatus >= 400 && partialStatus < 500)) << partialStatus;
    write("small.bin", std::string(1000, 's'));
    ASSERT_EQ(curlUpload("output", root / "small.bin").first, 201);
    expectCountedAsStored("a file named as a private file and the sweep after it");

    // Filled to what is left: one more is refused, and an honest upload that fits is taken.
    ASSERT_EQ(curlUpload("user", root / "mib10.bin").first, 201);
    write("mib15.bin", std::string(15 * kMiB, 'b'));
    EXPECT_EQ(curlUpload("output", root / "mib15.bin").first, 413);
    expectCountedAsStored("a refused upload");
    write("mib10-honest.bin", std::string(10 * kMiB, 'h'));
    EXPECT_EQ(curlUpload("output", root / "mib10-honest.bin").first, 201);
    expectCountedAsStored("an honest upload that fits");
    EXPECT_EQ(log().find("counted; counting"), std::string::npos) << "the account needed correcting";
}

// A file removed behind the server's back frees its room for the writes after a refusal: the
// refusal, answered from the account as it stands, has the directories walked again elsewhere,
// which logs that the account was wrong, and the write asked for again is taken.
TEST_F(ServeAssetCountTest, AFileRemovedBehindTheServersBackFreesItsRoom) {
    constexpr uint64_t kMiB = 1024 * 1024;
    write("mib20.bin", std::string(20 * kMiB, 'a'));
    fs::create_directories(root / "assets/user");
    write("assets/user/old.bin", std::string(20 * kMiB, 'o'));
    start(30 * kMiB);
    fs::remove(root / "assets/user/old.bin");
    EXPECT_EQ(curlUpload("output", root / "mib20.bin").first, 413);
    const auto walked = [&] {
        return log().find("The asset directories hold 0 bytes, not the 20971520 counted") !=
               std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!walked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(walked()) << log();
    EXPECT_EQ(curlUpload("output", root / "mib20.bin").first, 201);
    expectCountedAsStored("an upload after a file was removed outside");
}

// Writes through links the operator made inside the asset directories ("latest3.bin -> t3.bin")
// land in the files the links lead to, and count there: ten "uploadFile"s of 1,100 KiB through ten
// links under a 3 MiB limit store two, the others refused by name; a render through a link counts
// its file; what `du -b` finds never passes the limit, the account never needs correcting, and an
// honest upload that fits is taken.
TEST_F(ServeAssetCountTest, WritesThroughLinksCountAtTheFilesTheyLandIn) {
    constexpr uint64_t kKiB = 1024;
    fs::create_directories(root / "assets/user");
    fs::create_directories(root / "assets/output");
    for (int i = 0; i < 10; ++i) {
        write("assets/user/t" + std::to_string(i) + ".bin", "t");
        fs::create_symlink("t" + std::to_string(i) + ".bin",
                           root / ("assets/user/latest" + std::to_string(i) + ".bin"));
    }
    write("assets/output/take.wav", "take");
    fs::create_symlink("take.wav", root / "assets/output/latest.wav");
    start(3 * 1024 * kKiB);
    // What `du -b` itself says the three directories hold: files, links and folders.
    const auto du = [&] {
        std::FILE* pipe = ::popen(("du -sb '" + std::string(root / "assets") + "'").c_str(), "r");
        char line[256] = {};
        const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
        if (pipe != nullptr)
            ::pclose(pipe);
        return read ? std::stoull(line) : ~0ull;
    };

    int stored = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const json reply =
            upload("@user/latest" + std::to_string(i) + ".bin", std::string(1100 * kKiB, char('a' + i)));
        if (reply.contains("result"))
            ++stored;
        else
            EXPECT_NE(errorOf(reply).find("setting maxOutputBytes"), std::string::npos) << reply.dump();
        EXPECT_LE(du(), limit_);
    }
    EXPECT_EQ(stored, 2);
    EXPECT_TRUE(fs::is_symlink(root / "assets/user/latest0.bin"));
    EXPECT_EQ(fs::file_size(root / "assets/user/t0.bin"), 1100 * kKiB);
    expectCountedAsStored("uploads through links");

    const json rendered = render("linked", json::array(), {"@output/latest.wav"},
                                 {{"sampleRate", 8000}, {"maxNumberOfSecondsToRender", 2}});
    EXPECT_EQ(rendered.value("result", false), true) << rendered.dump();
    EXPECT_TRUE(fs::is_symlink(root / "assets/output/latest.wav"));
    EXPECT_GT(fs::file_size(root / "assets/output/take.wav"), 60000u);
    expectCountedAsStored("a render through a link");

    EXPECT_TRUE(upload("@user/honest.bin", std::string(100 * kKiB, 'h')).contains("result"));
    expectCountedAsStored("an honest upload that fits");
    EXPECT_LE(du(), limit_);
    EXPECT_EQ(log().find("counted; counting"), std::string::npos) << "the account needed correcting";
}

// A file replaced is written whole beside the old one and renamed over it only when complete, so
// until then the directories hold both. Under a limit of 1,000,000 bytes, with a file of 700,000 in
// place, a replacement whose net change would fit but whose whole would not ("uploadFile" of
// 500,000 bytes, a 10 s stereo render at 8 kHz of 320,044) is refused by name and the file stays;
// one that fits beside it (250,000 bytes, a 5 s render) is taken. The server is stopped at the
// moment each new file is whole beside the old one: what `du -b` finds then, and throughout, never
// passes the limit.
TEST_F(ServeAssetCountTest, AReplacementNeverPassesTheLimitWhileBothFilesAreOnTheDisk) {
    constexpr uint64_t kLimit = 1000000;
    constexpr uint64_t kOld = 700000;
    struct Route {
        const char* name;
        // The write over "@user/take.wav": too much beside it, or one that fits.
        std::function<json(bool fits)> replace;
    };
    const auto render = [&](bool fits) {
        return this->render(fits ? "fits" : "over", json::array(), {"@user/take.wav"},
                            {{"sampleRate", 8000}, {"maxNumberOfSecondsToRender", fits ? 5 : 10}});
    };
    const auto upload = [&](bool fits) {
        return this->upload("@user/take.wav", std::string(fits ? 250000 : 500000, 'n'));
    };
    const Route routes[] = {{"uploadFile", upload}, {"a render", render}};
    const char* asan = std::getenv("ASAN_OPTIONS");
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        fs::remove_all(root / "assets");
        fs::create_directories(root / "assets/user");
        write("assets/user/take.wav", std::string(kOld, 'o'));
        start(kLimit, {std::string("LD_PRELOAD=") + ZENTROVA_OUTPUT_FAULTS, "ZENTROVA_OUTPUT_FAULT=stop-before-placing",
                       std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                           "verify_asan_link_order=0"});
        HeldBytesWatcher watcher(server->pid(), root / "assets");

        const json over = route.replace(false);
        EXPECT_NE(errorOf(over).find("exceeds the limit of 1000000 bytes (setting maxOutputBytes)"), std::string::npos)
            << over.dump();
        EXPECT_EQ(fs::file_size(root / "assets/user/take.wav"), kOld);
        const json fits = route.replace(true);
        EXPECT_TRUE(fits.contains("result") && fits["result"] != false) << fits.dump();
        EXPECT_LT(fs::file_size(root / "assets/user/take.wav"), kOld);

        watcher.stop();
        EXPECT_LE(watcher.most(), kLimit);
        // The honest write was seen whole beside the file it replaced.
        EXPECT_GE(watcher.stops(), 1);
        EXPECT_GT(watcher.mostAtStops(), kOld + 150000);
        expectCountedAsStored("a replacement");
        session.reset();
        server.reset();
    }
}

// A render reserves what it will write: a 30 s render of a 5.3 MB input, with or without its own
// sample rate, is admitted under 12,000,000 bytes once, and a second beside its output is refused.
TEST_F(ServeAssetCountTest, ARenderReservesTheLengthOfItsInput) {
    for (const json& settings : {json::object(), json{{"sampleRate", 44100}}}) {
        SCOPED_TRACE(settings.dump());
        fs::remove_all(root / "assets");
        start(12000000);
        write("in.wav", wav(30.0));
        ASSERT_EQ(curlUpload("user", root / "in.wav").first, 201);
        const json first = render("first", {"@user/in.wav"}, {"@output/first.wav"}, settings);
        EXPECT_EQ(first.value("result", false), true) << first.dump();
        EXPECT_GE(fs::file_size(root / "assets/output/first.wav"), 5000000u);
        const json second = render("second", {"@user/in.wav"}, {"@output/second.wav"}, settings);
        EXPECT_NE(errorOf(second).find("exceeds the limit of 12000000 bytes (setting maxOutputBytes)"),
                  std::string::npos)
            << second.dump();
        EXPECT_FALSE(fs::exists(root / "assets/output/second.wav"));
        expectCountedAsStored("two renders");
        // An honest write that fits is still taken.
        EXPECT_TRUE(upload("@user/notes.txt", std::string(1000, 'n')).contains("result"));
        session.reset();
        server.reset();
    }
}

} // namespace
} // namespace zentrova::test
