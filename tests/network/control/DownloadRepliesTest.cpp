// A download's reply made later (off the thread that answers requests) is the reply made at once,
// to the byte; what is checked when it is asked for is answered then, and the bytes are those of
// the file that was there when it was asked for.
#include <zentrova/core/Base64.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <tests/network/control/ControlTestSupport.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zentrova {
namespace {

namespace fs = std::filesystem;

// Replies up to this size are made at once (as the control server asks).
constexpr uint64_t kLeaveAbove = 64 * 1024;

std::string downloadRequest(const std::string& path) {
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"id", "d-1"},
                          {"method", "callAction"},
                          {"params", {{"objectURI", "zentrova"}, {"actionName", "downloadFile"}, {"params", {{"path", path}}}}}}
        .dump();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string patterned(std::size_t size, char first) {
    std::string bytes(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(first + i % 23);
    return bytes;
}

int openDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        (void)entry, ++count;
    return count;
}

TEST(DownloadReplies, AReplyMadeLaterIsTheReplyMadeAtOnce) {
    const fs::path user = test::assetTree() / "user";
    struct Case {
        std::size_t bytes;
        bool left; // its encoded form is over kLeaveAbove
    };
    // 49,152 bytes encode to exactly 65,536; one more goes over.
    const Case cases[] = {{1, false}, {3000, false}, {49152, false}, {49153, true}, {1u << 20, true}};
    for (const Case& c : cases) {
        writeFile(user / "same.bin", patterned(c.bytes, 'a'));
        ZentrovaJSONRPC processor;
        const std::string request = downloadRequest("@user/same.bin");
        const std::string atOnce = processor.processCommand(request);
        ASSERT_NE(atOnce.find(R"("result")"), std::string::npos) << atOnce.substr(0, 200);
        ZentrovaJSONRPC::Answer answer = processor.processCommandLeavingBulk(request, kLeaveAbove);
        ASSERT_EQ(static_cast<bool>(answer.finish), c.left) << c.bytes;
        if (!c.left) {
            EXPECT_EQ(answer.text, atOnce) << c.bytes;
            continue;
        }
        EXPECT_TRUE(answer.text.empty());
        const std::string later = answer.finish();
        EXPECT_EQ(later, atOnce) << c.bytes;
        EXPECT_EQ(answer.finishBytes, later.size()) << c.bytes;
    }
}

TEST(DownloadReplies, WhatIsCheckedWhenAskedIsAnsweredThenAndTheBytesAreThoseOfThatFile) {
    const fs::path user = test::assetTree() / "user";
    ZentrovaJSONRPC processor;
    fs::create_directories(user / "folder");
    writeFile(user / "empty.bin", "");
    // Refusals and failures that need no byte of the file are answered at once, as ever.
    for (const char* path : {"@user/missing.bin", "@user/folder", "@user/../../outside.bin", "@user/empty.bin"}) {
        const std::string request = downloadRequest(path);
        const ZentrovaJSONRPC::Answer answer = processor.processCommandLeavingBulk(request, kLeaveAbove);
        EXPECT_FALSE(answer.finish) << path;
        EXPECT_EQ(answer.text, processor.processCommand(request)) << path;
        EXPECT_NE(answer.text.find(R"("error")"), std::string::npos) << answer.text;
    }

    // The file is replaced (as an upload replaces it) between the request and the making: the
    // reply holds the bytes that were asked for.
    const std::string asked = patterned(200 * 1024, 'a');
    writeFile(user / "replaced.bin", asked);
    const std::string request = downloadRequest("@user/replaced.bin");
    const int before = openDescriptors();
    {
        ZentrovaJSONRPC::Answer answer = processor.processCommandLeavingBulk(request, kLeaveAbove);
        ASSERT_TRUE(answer.finish);
        writeFile(user / "replacement.bin", patterned(100 * 1024, 'k'));
        fs::rename(user / "replacement.bin", user / "replaced.bin");
        const nlohmann::json reply = nlohmann::json::parse(answer.finish());
        ASSERT_TRUE(reply.contains("result")) << reply.dump().substr(0, 200);
        EXPECT_EQ(reply["result"]["size"], asked.size());
        EXPECT_TRUE(reply["result"]["data"] == base64::Base64::encode(asked));
        // One that is never made lets go of its file all the same.
        ZentrovaJSONRPC::Answer unmade = processor.processCommandLeavingBulk(request, kLeaveAbove);
        ASSERT_TRUE(unmade.finish);
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace zentrova
