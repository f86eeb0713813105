#pragma once

// Shared by the control server tests: one SDK start-up per test program over a scratch asset
// tree, and plain HTTP exchanges on 127.0.0.1.

#include <zentrova/core/Logger.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>

#include <tests/core/ScratchDirectory.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::test {

// The asset tree of this test program: <root>/system, <root>/user, <root>/output. The SDK is
// started once per process, on first use; the log stays quiet unless a test installs its own.
inline const ScratchDirectory& assetTree() {
    static const ScratchDirectory tree;
    static const bool started = [] {
        for (const char* alias : {"system", "user", "output", "temp"})
            std::filesystem::create_directory(tree / alias);
        if (Logger::getLogDestination() == nullptr)
            Logger::setLogLevel(LogLevel::None);
        const auto result = Zentrova::initialize(ZVAnyMap{{"systemAssetsDirPath", ZVAny(tree / "system")},
                                                          {"userAssetsDirPath", ZVAny(tree / "user")},
                                                          {"outputAssetsDirPath", ZVAny(tree / "output")},
                                                          {"tempDirPath", ZVAny(tree / "temp")}});
        if (result.isError())
            throw std::runtime_error("SDK start-up failed: " + result.error().message);
        return true;
    }();
    (void)started;
    return tree;
}

// For tests that start `zentrova serve` as a process on an asset tree of their own
// (<root>/assets/system, user, output) and read its peak memory. The sanitizer's quarantine keeps
// freed memory resident for a while: kept small, the peak measures what the server holds, not
// what it already let go.
class ServeMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=4").c_str(), 1);
        for (const char* alias : {"system", "user", "output"})
            std::filesystem::create_directories(root_ / (std::string("assets/") + alias));
    }
    std::string assets() const { return root_ / "assets"; }
    ScratchDirectory root_;
};

struct HttpAnswer {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string raw;

    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const { return has(name) ? headers.at(name) : std::string(); }
};

inline HttpAnswer parseAnswer(const std::string& raw) {
    HttpAnswer answer;
    answer.raw = raw;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, headEnd);
    answer.body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.size() >= 12) {
        answer.status = std::stoi(statusLine.substr(9, 3));
        answer.reason = statusLine.substr(13);
    }
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return answer;
}

// One request on a fresh connection; the whole answer, up to the server's close.
inline HttpAnswer exchange(uint16_t port, const std::string& method, const std::string& target,
                           const std::map<std::string, std::string>& headers = {}, const std::string& body = "") {
    TestClient client(port);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.send(request + "\r\n" + body);
    return parseAnswer(client.readUntilClosed());
}

// A bystander's /health, asked of an attacked server and, right after, of a second server nobody
// attacks: what the second takes is what the machine itself costs at that moment, so a loaded
// machine is told apart from a server that stalls. A check with no 200 within its time-out counts
// as unanswered.
class HealthWatch {
public:
    HealthWatch(uint16_t attacked, uint16_t quiet, std::chrono::milliseconds timeout)
        : attacked_(attacked), quiet_(quiet), timeout_(timeout) {}

    // One check of each server, the attacked one first.
    void check() {
        attackedMs_.push_back(timed(attacked_));
        quietMs_.push_back(timed(quiet_));
    }

    int unanswered() const { return unanswered_; }
    std::size_t checks() const { return attackedMs_.size(); }
    // Milliseconds of the attacked server's (or the quiet server's) checks at a share of their
    // sorted order: 0.5 the median, 0.9 the 90th percentile, 1 the slowest.
    double attacked(double share) const { return at(attackedMs_, share); }
    double quiet(double share) const { return at(quietMs_, share); }

    std::string summary() const {
        return "/health in " + std::to_string(attacked(0)) + " to " + std::to_string(attacked(1)) + " ms (median " +
               std::to_string(attacked(0.5)) + ", 90th percentile " + std::to_string(attacked(0.9)) + ", 99th " +
               std::to_string(attacked(0.99)) + "), from the server nobody attacks " + std::to_string(quiet(0)) +
               " to " + std::to_string(quiet(1)) + " ms (median " + std::to_string(quiet(0.5)) +
               ", 90th percentile " + std::to_string(quiet(0.9)) + ", 99th " + std::to_string(quiet(0.99)) +
               ") over " + std::to_string(checks()) + " checks";
    }

private:
    double timed(uint16_t port) {
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        try {
            TestClient client(port);
            client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            status = parseAnswer(client.readUntilClosed(timeout_)).status;
        } catch (const std::exception&) {
            status = 0;
        }
        if (status != 200)
            ++unanswered_;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }

    static double at(std::vector<double> values, double share) {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size()));
        return values[std::min(index, values.size() - 1)];
    }

    uint16_t attacked_;
    uint16_t quiet_;
    std::chrono::milliseconds timeout_;
    std::vector<double> attackedMs_;
    std::vector<double> quietMs_;
    int unanswered_ = 0;
};

// Until a server reads no more of its files than it is asked to, at most `timeout`: between two
// looks at what it has read, it answers a request of `turn`'s (a /health, which its network thread
// answers; a small download, which it makes after the replies peers left it before), and it read
// nothing beyond what that request asked (`turn` returns how many bytes of files that is, nothing
// when no answer came). Twice in a row, so a read on its way is seen. Its processor time cannot say
// so on a loaded machine, since a server the machine gives no processor uses none either. False
// when it still reads at the time-out, or gave no answer.
inline bool waitUntilServerReadsNoMore(const ServeProcess& server, const std::function<std::optional<long long>()>& turn,
                                      std::chrono::seconds timeout = std::chrono::seconds(90)) {
    int quietTurns = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;
         quietTurns < 2 && std::chrono::steady_clock::now() < deadline;) {
        const long long before = server.bytesRead();
        const std::optional<long long> asked = turn();
        if (before < 0 || !asked)
            return false;
        quietTurns = server.bytesRead() - before == *asked ? quietTurns + 1 : 0;
    }
    return quietTurns == 2;
}

// What a server's log says of how its sessions ended, and of the heartbeats that may end them.
inline std::string sessionEnds(const std::string& log) {
    std::ifstream in(log);
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("eartbeat") != std::string::npos || line.find("took nothing") != std::string::npos ||
            line.find("onError") != std::string::npos || line.find("onClose") != std::string::npos ||
            line.find("closed") != std::string::npos)
            lines += line + "\n";
    return lines;
}

// One JSON-RPC request on an upgraded session and its reply (notifications and other replies
// passed over); {"error": {"message": "no reply"}} when none comes in time. `answerPings`: the
// server's pings on the way are answered, as a client that stays connected for long does.
inline nlohmann::json rpcCall(TestClient& session, const std::string& method, const nlohmann::json& params,
                              std::chrono::seconds timeout = std::chrono::seconds(60),
                              bool answerPings = false) {
    static int lastId = 0;
    const int id = ++lastId;
    session.sendFrame(1, nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    for (;;) {
        const auto frame = answerPings ? session.readFrame(timeout) : session.readDataFrame(timeout);
        if (answerPings && frame && frame->opcode == 9) {
            session.sendFrame(10, frame->text());
            continue;
        }
        if (!frame)
            return nlohmann::json{{"error", {{"message", "no reply"}}}};
        const nlohmann::json reply = nlohmann::json::parse(frame->text(), nullptr, false);
        if (reply.is_object() && reply.value("id", -1) == id)
            return reply;
    }
}

} // namespace zentrova::test
