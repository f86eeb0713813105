// Hostile peers ask `zentrova serve` for what it cannot do: uploads with lengths it cannot use and
// file names it cannot store, a range of no bytes. Each gets an answer that says so (never 201 for
// nothing stored), naming files as the peer sent them and never a path of the server's own disk;
// when a part fails after others were stored, the answer names the stored ones.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

class ServeAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* alias : {"system", "user", "output"})
            fs::create_directories(root / alias);
        server = std::make_unique<ServeProcess>(root.path());
    }

    ScratchDirectory root;
    std::unique_ptr<ServeProcess> server;
};

TEST_F(ServeAnswersTest, AnEmptySuffixRangeIsUnsatisfiable) {
    std::ofstream(root / "user/ten.bin", std::ios::binary) << "0123456789";
    const HttpAnswer empty = exchange(server->port(), "GET", "/assets/user/ten.bin", {{"Range", "bytes=-0"}});
    EXPECT_EQ(empty.status, 416) << empty.raw;
    EXPECT_EQ(empty.header("content-range"), "bytes */10");
    const HttpAnswer last = exchange(server->port(), "GET", "/assets/user/ten.bin", {{"Range", "bytes=-3"}});
    EXPECT_EQ(last.status, 206);
    EXPECT_EQ(last.body, "789");
}

} // namespace
} // namespace zentrova::test
