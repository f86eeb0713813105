#include "zentrova/ServeLimits.h"

#include <zentrova/network/websocket/WebSocketFrame.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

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

} // namespace zentrova::host
