#include <zentrova/core/ResourceLimits.h>

#include <zentrova/core/Logger.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zentrova {

namespace {

std::atomic<uint64_t> maxDecodedAudioBytes{0};
std::atomic<uint32_t> maxEngines{0};
std::atomic<uint32_t> maxNodesPerGraph{0};
std::atomic<double> maxSampleSeconds{0};
std::atomic<uint32_t> maxNodeThreads{0};
std::atomic<double> maxRenderSeconds{0};
std::atomic<uint64_t> maxOutputBytes{0};
std::atomic<uint32_t> nodeThreads{0};

thread_local std::string lastRefusal;

void keep(const std::string& text) {
    Logger::error(text);
    lastRefusal = text;
}

} // namespace

void ResourceLimits::set(const Settings& settings) {
    maxDecodedAudioBytes.store(settings.maxDecodedAudioBytes);
    maxEngines.store(settings.maxEngines);
    maxNodesPerGraph.store(settings.maxNodesPerGraph);
    maxSampleSeconds.store(settings.maxSampleSeconds);
    maxNodeThreads.store(settings.maxNodeThreads);
    maxRenderSeconds.store(settings.maxRenderSeconds);
    maxOutputBytes.store(settings.maxOutputBytes);
}

ResourceLimits::Settings ResourceLimits::get() {
    Settings settings;
    settings.maxDecodedAudioBytes = maxDecodedAudioBytes.load();
    settings.maxEngines = maxEngines.load();
    settings.maxNodesPerGraph = maxNodesPerGraph.load();
    settings.maxSampleSeconds = maxSampleSeconds.load();
    settings.maxNodeThreads = maxNodeThreads.load();
    settings.maxRenderSeconds = maxRenderSeconds.load();
    settings.maxOutputBytes = maxOutputBytes.load();
    return settings;
}

std::string ResourceLimits::refusal(const std::string& what, const std::string& limit, const std::string& setting) {
    return what + " exceeds the limit of " + limit + " (setting " + setting + ")";
}

std::string ResourceLimits::describeSeconds(double seconds) {
    std::ostringstream text;
    text << seconds << " seconds";
    return text.str();
}

bool ResourceLimits::admitsDecodedSamples(uint64_t samples, bool whole) {
    const uint64_t limit = maxDecodedAudioBytes.load();
    if (limit == 0 || samples <= limit / sizeof(float))
        return true;
    keep(refusal(std::string("Decoded audio of ") + (whole ? "" : "more than ") +
                     std::to_string(samples * sizeof(float)) + " bytes",
                 std::to_string(limit) + " bytes", "maxDecodedAudioBytes"));
    return false;
}

std::string ResourceLimits::takeRefusal() {
    std::string text;
    text.swap(lastRefusal);
    return text;
}

ResourceLimits::NodeThreads::NodeThreads(uint32_t count, const std::string& who) {
    const uint32_t limit = maxNodeThreads.load();
    uint32_t held = nodeThreads.load();
    do {
        if (limit != 0 && (held >= limit || count > limit - held))
            throw std::runtime_error(refusal(who + ": " + std::to_string(held + count) +
                                                 " threads of stream players and WebSocket nodes",
                                             std::to_string(limit) + " threads", "maxNodeThreads"));
    } while (!nodeThreads.compare_exchange_weak(held, held + count));
    count_ = count;
}

ResourceLimits::NodeThreads::~NodeThreads() {
    if (count_ != 0)
        nodeThreads.fetch_sub(count_);
}

ResourceLimits::NodeThreads::NodeThreads(NodeThreads&& other) noexcept : count_(std::exchange(other.count_, 0)) {}

ResourceLimits::NodeThreads& ResourceLimits::NodeThreads::operator=(NodeThreads&& other) noexcept {
    if (this != &other) {
        if (count_ != 0)
            nodeThreads.fetch_sub(count_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

uint32_t ResourceLimits::nodeThreadsHeld() {
    return nodeThreads.load();
}

} // namespace zentrova
