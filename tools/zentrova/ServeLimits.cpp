#include "zentrova/ServeLimits.h"

#include "zentrova/ServeCommand.h"

#include <zentrova/network/websocket/WebSocketFrame.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace zentrova::host {

namespace {

bool wholeNumber(const std::string& value, uint64_t maximum, uint64_t& out) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), nullptr, 10);
    if (errno != 0 || n > maximum)
        return false;
    out = n;
    return true;
}

bool seconds(const std::string& value, double& out) {
    char* end = nullptr;
    const double n = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(n) || n < 0)
        return false;
    out = n;
    return true;
}

} // namespace

bool applyServeLimitOption(const std::string& option, const std::string& value,
                           ZentrovaWebSocketServer::Limits& limits, std::string& error) {
    ResourceLimits::Settings& sdk = limits.resources;
    constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
    uint64_t n = 0;
    bool ok = true;
    if (option == "--max-message-bytes") {
        ok = wholeNumber(value, kMax64, n);
        // No limit means the WebSocket layer's own, the largest frame any sender makes.
        limits.maxMessageBytes = n != 0 ? n : websocket::WebSocketFrame::kDefaultMaxPayloadSize;
    } else if (option == "--max-send-queue-bytes") {
        ok = wholeNumber(value, kMax64, n);
        limits.maxTotalSendQueueBytes = n;
    } else if (option == "--max-receive-queue-bytes") {
        ok = wholeNumber(value, kMax64, n);
        limits.maxTotalReceiveQueueBytes = n;
    } else if (option == "--max-receive-ahead-bytes") {
        ok = wholeNumber(value, kMax64, n);
        limits.maxReceiveAheadBytes = n;
    } else if (option == "--max-connections") {
        ok = wholeNumber(value, kMax32, n);
        limits.maxConnections = n;
    } else if (option == "--max-address-connections") {
        ok = wholeNumber(value, kMax32, n);
        limits.maxConnectionsPerAddress = n;
    } else if (option == "--max-unchecked") {
        ok = wholeNumber(value, kMax32, n);
        limits.maxUncheckedConnections = n;
    } else if (option == "--head-timeout-seconds") {
        double headSeconds = 0;
        ok = seconds(value, headSeconds) && headSeconds <= 86400;
        limits.headTimeout = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(headSeconds * 1000)));
    } else if (option == "--idle-session-seconds") {
        double idleSeconds = 0;
        ok = seconds(value, idleSeconds) && idleSeconds <= 86400;
        limits.idleSessionEviction =
            std::chrono::milliseconds(static_cast<int64_t>(std::ceil(idleSeconds * 1000)));
    } else if (option == "--send-stall-seconds") {
        double stallSeconds = 0;
        ok = seconds(value, stallSeconds) && stallSeconds <= 86400;
        limits.sendStallTimeout = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(stallSeconds * 1000)));
    } else if (option == "--max-decoded-audio-bytes") {
        ok = wholeNumber(value, kMax64, n);
        sdk.maxDecodedAudioBytes = n;
    } else if (option == "--max-engines") {
        ok = wholeNumber(value, kMax32, n);
        sdk.maxEngines = static_cast<uint32_t>(n);
    } else if (option == "--max-nodes-per-graph") {
        ok = wholeNumber(value, kMax32, n);
        sdk.maxNodesPerGraph = static_cast<uint32_t>(n);
    } else if (option == "--max-node-threads") {
        ok = wholeNumber(value, kMax32, n);
        sdk.maxNodeThreads = static_cast<uint32_t>(n);
    } else if (option == "--max-output-bytes") {
        ok = wholeNumber(value, kMax64, n);
        sdk.maxOutputBytes = n;
    } else if (option == "--max-buffered-audio-bytes") {
        ok = wholeNumber(value, kMax64, n);
        sdk.maxBufferedAudioBytes = n;
    } else if (option == "--max-sample-seconds") {
        ok = seconds(value, sdk.maxSampleSeconds);
    } else if (option == "--max-render-seconds") {
        ok = seconds(value, sdk.maxRenderSeconds);
    } else {
        return false;
    }
    if (!ok)
        error = "invalid value '" + value + "' for " + option;
    return true;
}

std::string serveLimitsHelp() {
    const ZentrovaWebSocketServer::Limits defaults = serveDefaultLimits();
    const ResourceLimits::Settings& sdk = defaults.resources;
    const auto number = [](auto value) {
        std::ostringstream text;
        text << value;
        return text.str();
    };
    struct Line {
        const char* option;
        const char* what;
        std::string value;
    };
    const Line lines[] = {
        {"--max-message-bytes N", "one JSON-RPC message", number(defaults.maxMessageBytes)},
        {"--max-send-queue-bytes N", "messages waiting to be sent, all sessions together",
         number(defaults.maxTotalSendQueueBytes)},
        {"--max-receive-queue-bytes N", "requests waiting to be answered, all sessions together",
         number(defaults.maxTotalReceiveQueueBytes)},
        {"--max-receive-ahead-bytes N", "storage set aside per session for a message not arrived yet",
         number(defaults.maxReceiveAheadBytes)},
        {"--max-decoded-audio-bytes N", "audio decoded from one file", number(sdk.maxDecodedAudioBytes)},
        {"--max-engines N", "engines alive at once", number(sdk.maxEngines)},
        {"--max-nodes-per-graph N", "nodes in one graph", number(sdk.maxNodesPerGraph)},
        {"--max-sample-seconds S", "a diagnostic recorder's \"sampleSeconds\"", number(sdk.maxSampleSeconds)},
        {"--max-node-threads N", "threads of stream players and WebSocket nodes", number(sdk.maxNodeThreads)},
        {"--max-render-seconds S", "audio one offline render produces", number(sdk.maxRenderSeconds)},
        {"--max-output-bytes N", "bytes in the asset directories together", number(sdk.maxOutputBytes)},
        {"--max-buffered-audio-bytes N", "audio held in memory, all players, recorders and graphs together",
         number(sdk.maxBufferedAudioBytes)},
        {"--max-connections N", "checked connections, all addresses together", number(defaults.maxConnections)},
        {"--max-address-connections N", "checked connections from one address",
         number(defaults.maxConnectionsPerAddress)},
        {"--max-unchecked N", "connections whose head is not yet checked",
         number(defaults.maxUncheckedConnections)},
        {"--head-timeout-seconds S", "time from accept to a complete request head",
         number(defaults.headTimeout.count() / 1000.0)},
        {"--idle-session-seconds S", "a session's time without a request before a newcomer may take its slot",
         number(defaults.idleSessionEviction.count() / 1000.0)},
        {"--send-stall-seconds S", "time a peer may take nothing it is sent before its session ends, 0 meaning 6 s",
         number(defaults.sendStallTimeout.count() / 1000.0)},
    };
    // The descriptions start two columns past the longest option.
    constexpr std::size_t kOptionColumn = 30;
    std::string text;
    for (const Line& line : lines) {
        const std::string option = line.option;
        text += "  " + option + std::string(kOptionColumn - option.size(), ' ') + line.what + " (" + line.value + ")\n";
    }
    return text;
}

} // namespace zentrova::host
