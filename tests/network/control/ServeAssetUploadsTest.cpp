// What `zentrova serve` does with uploads under way, seen by other peers: a file still being
// written is nobody's asset over JSON-RPC either (neither read nor deleted, so the upload ends
// whole), and an upload head, taken or refused by the limit, costs the network thread nothing
// however many files the asset directories hold, so /health keeps its pace.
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
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Empty files, 1,000 in a folder: what a walk of the tree costs is a stat per file.
void storeManyFiles(const std::string& directory, int folders) {
    for (int folder = 0; folder < folders; ++folder) {
        const std::string path = directory + "/f" + std::to_string(folder);
        fs::create_directory(path);
        for (int file = 0; file < 1000; ++file) {
            const int fd =
                ::open((path + "/" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
}

TEST(ServeAssetUploads, HealthDuringUploadsKeepsAnIdleServersPaceWith100000FilesStored) {
    ScratchDirectory root;
    makeAssetTree(root / "assets");
    storeManyFiles(root / "assets/system", 100);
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

// An upload refused by the limit, with 50,000 files stored and one removed behind the server's
// back: the refusal is answered at once from the account as it stands, /health asked meanwhile keeps
// an idle server's pace, the walk that finds the removed file runs elsewhere, and once it is merged
// the same upload, within the limit, is taken. /health is asked from the refusal until the walk is
// done: beside a walk elsewhere that is many checks, each as quick as the idle server's, while a
// walk on the network thread holds one check for all of it, and the walk is over once that check
// is answered. So the slowest tenth of the checks tells the walk's stall from a loaded machine's
// moment, which holds up a single check.
TEST(ServeAssetUploads, ARefusedUploadIsAnsweredAtOnceAndHealthKeepsItsPaceWith50000FilesStored) {
    ScratchDirectory root;
    makeAssetTree(root / "assets");
    storeManyFiles(root / "assets/system", 50);
    // 900 of the 1,000 bytes taken by a file that goes once the server has counted it.
    std::ofstream(root / "assets/user/old.bin", std::ios::binary) << std::string(900, 'o');
    ScratchDirectory idleRoot;
    makeAssetTree(idleRoot / "assets");
    const std::vector<std::string> limit{"--max-output-bytes", "1000"};
    ServeProcess crowded(root / "assets", limit, root / "serve.log");
    ServeProcess idle(idleRoot / "assets", limit);
    fs::remove(root / "assets/user/old.bin");

    const std::string body = multipartBody("honest.bin", std::string(400, 'h'));
    const auto walked = [&] {
        std::ifstream in(root / "serve.log");
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return log.find("The asset directories hold 0 bytes, not the 900 counted") != std::string::npos;
    };
    HealthWatch health(crowded.port(), idle.port(), std::chrono::seconds(20));
    TestClient refused(crowded.port());
    refused.send(uploadHead("user", body.size()));
    // Asked while the refusal and the walk are under way: at least ten times, and until the walk's
    // figure is merged.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (health.checks() < 10 || (!walked() && std::chrono::steady_clock::now() < deadline))
        health.check();
    const HttpAnswer refusal = parseAnswer(refused.readUntilClosed(std::chrono::seconds(30)));
    EXPECT_EQ(refusal.status, 413) << refusal.raw;
    EXPECT_NE(refusal.body.find("setting maxOutputBytes"), std::string::npos) << refusal.body;
    std::cout << health.summary() << "\n";
    EXPECT_EQ(health.unanswered(), 0) << health.summary();
    EXPECT_LE(health.attacked(0.9), 100 + 2 * health.quiet(0.9)) << health.summary();

    // The walk's figure, merged: the same upload fits.
    ASSERT_TRUE(walked()) << "no walk found the file removed";
    TestClient honest(crowded.port());
    honest.send(uploadHead("user", body.size()) + body);
    const HttpAnswer taken = parseAnswer(honest.readHead());
    EXPECT_EQ(taken.status, 201) << taken.raw;
    EXPECT_EQ(fs::file_size(root / "assets/user/honest.bin"), 400u);
}

} // namespace
} // namespace zentrova::test
