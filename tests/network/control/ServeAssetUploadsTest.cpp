// What `zentrova serve` does with uploads under way, seen by other peers: a file still being
// written is nobody's asset over JSON-RPC either (neither read nor deleted, so the upload ends
// whole), and an upload head costs the network thread nothing however many files the asset
// directories hold, so /health keeps its pace.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kBoundary = "uploads-boundary";

// A multipart body of one file part.
std::string multipartBody(const std::string& filename, const std::string& bytes) {
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + kBoundary + "--\r\n";
}

std::string uploadHead(const std::string& alias, std::size_t length) {
    return "POST /assets/" + alias + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
           kBoundary + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

void makeAssetTree(const std::string& assets) {
    for (const char* alias : {"system", "user", "output"})
        fs::create_directories(assets + "/" + alias);
}

TEST(ServeAssetUploads, AnUploadStillBeingWrittenIsNeitherReadNorDeletedThroughJsonRpc) {
    ScratchDirectory root;
    makeAssetTree(root / "assets");
    ServeProcess server(root / "assets");
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);

    const std::string bytes(512 * 1024, 'u');
    const std::string body = multipartBody("take.bin", bytes);
    TestClient uploader(server.port());
    uploader.send(uploadHead("user", body.size()) + body.substr(0, body.size() / 2));
    // The half sent is written to the upload's private file.
    std::string partial;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (partial.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(root / "assets/user"))
            if (entry.path().filename().string().rfind(".upload-", 0) == 0)
                partial = entry.path().filename().string();
        if (partial.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(partial.empty());
    const std::string absolute = fs::canonical(root / "assets/user").string() + "/" + partial;
    for (const std::string& path : {"@user/" + partial, absolute}) {
        SCOPED_TRACE(path);
        const auto action = [&](const char* name) {
            return rpcCall(session, "callAction",
                           {{"objectURI", "zentrova"}, {"actionName", name}, {"params", {{"path", path}}}});
        };
        const json download = action("downloadFile");
        EXPECT_FALSE(download.contains("result")) << download.dump().substr(0, 300);
        const json removed = action("deleteFile");
        EXPECT_FALSE(removed.contains("result")) << removed.dump();
        EXPECT_TRUE(fs::exists(root / ("assets/user/" + partial)));
    }
    // An asset path naming it resolves to nothing (a plain path comes back as it was given).
    const json resolved = rpcCall(session, "callAction",
                                  {{"objectURI", "zentrova"},
                                   {"actionName", "resolveFilePath"},
                                   {"params", {{"path", "@user/" + partial}}}});
    EXPECT_FALSE(resolved.contains("result")) << resolved.dump();

    uploader.send(body.substr(body.size() / 2));
    const HttpAnswer answer = parseAnswer(uploader.readHead());
    EXPECT_EQ(answer.status, 201) << answer.raw;
    std::ifstream stored(root / "assets/user/take.bin", std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(content == bytes) << "stored " << content.size() << " bytes";
}

TEST(ServeAssetUploads, HealthDuringUploadsKeepsAnIdleServersPaceWith100000FilesStored) {
    ScratchDirectory root;
    makeAssetTree(root / "assets");
    // 100,000 empty files in 100 folders: what a walk of the tree costs is a stat per file.
    for (int folder = 0; folder < 100; ++folder) {
        const std::string directory = root / ("assets/system/f" + std::to_string(folder));
        fs::create_directory(directory);
        for (int file = 0; file < 1000; ++file) {
            const int fd = ::open((directory + "/" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    ScratchDirectory idleRoot;
    makeAssetTree(idleRoot / "assets");
    ServeProcess crowded(root / "assets");
    ServeProcess idle(idleRoot / "assets");

    // Each round sends an upload's head, asks both servers for /health while the body is still
    // due, then ends the upload.
    HealthWatch health(crowded.port(), idle.port(), std::chrono::seconds(20));
    for (int round = 0; round < 8; ++round) {
        const std::string body = multipartBody("round" + std::to_string(round) + ".bin", std::string(1000, 'r'));
        TestClient uploader(crowded.port());
        uploader.send(uploadHead("user", body.size()) + body.substr(0, 100));
        health.check();
        uploader.send(body.substr(100));
        const HttpAnswer answer = parseAnswer(uploader.readHead());
        EXPECT_EQ(answer.status, 201) << answer.raw;
    }
    EXPECT_EQ(health.unanswered(), 0) << health.summary();
    EXPECT_LE(health.attacked(0.5), health.quiet(0.5) + 100.0) << health.summary();
}

} // namespace
} // namespace zentrova::test
