/*
 * Keeps process-wide limits and running totals in atomics, and decides whether more threads, audio
 * bytes or listeners still fit before they are counted. Owner objects add to a shared total when
 * they are built or grow and take their own share off when destroyed. Totals that have a limit are
 * raised by compare-exchange loops, so the limit is tested against the very value being replaced
 * and two threads cannot both take the last room. Decoding adds per-thread state: an open scope
 * says which count admitted samples go into, and a refusal text waits until that thread takes it.
 */
#include <zentrova/core/ResourceLimits.h>

#include <zentrova/core/BufferAllocator.h>
#include <zentrova/core/Logger.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace zentrova {

namespace {

// Each check loads its limit afresh, so a change affects later checks only; what is already
// counted stays counted, even above a lowered limit.
std::atomic<uint64_t> maxDecodedAudioBytes{0};
std::atomic<uint32_t> maxEngines{0};
std::atomic<uint32_t> maxNodesPerGraph{0};
std::atomic<double> maxSampleSeconds{0};
std::atomic<uint32_t> maxNodeThreads{0};
std::atomic<double> maxRenderSeconds{0};
std::atomic<uint64_t> maxOutputBytes{0};
std::atomic<uint64_t> maxBufferedAudioBytes{0};
std::atomic<uint32_t> maxEventListeners{0};
std::atomic<uint32_t> maxEventListenersPerSession{0};
std::atomic<uint32_t> maxBusesPerNode{0};
// These totals also move while their limit is 0, so a limit set later is measured against what is
// really held.
std::atomic<uint32_t> nodeThreads{0};
std::atomic<uint32_t> eventListeners{0};
std::atomic<uint64_t> bufferedAudio{0};

// One slot per thread: a newer refusal replaces one that was not taken.
thread_local std::string lastRefusal;

// The scope of a decode on this thread (DecodingInto): where its samples are counted.
struct Decoding {
    // Borrowed, so it must outlive the decoding done in the scope; null means no scope is open on
    // this thread.
    ResourceLimits::BufferedAudio* into = nullptr;
    std::string what;
};
thread_local Decoding decoding;

// Counts `bytes` more unless that passes `limit`; what would have been held when it does.
std::optional<uint64_t> tryCountBufferedAudio(uint64_t bytes, uint64_t limit) noexcept {
    uint64_t held = bufferedAudio.load();
    do {
        // Comparing with limit - held avoids a sum that could wrap. With a limit of 100 and 90
        // held, 10 more pass and 11 are refused, answering 101. The held > limit test comes first
        // because a lowered limit or addBufferedAudio can leave the total above the limit, where
        // the subtraction would wrap.
        if (limit != 0 && (held > limit || bytes > limit - held))
            return held + bytes;
    } while (!bufferedAudio.compare_exchange_weak(held, held + bytes));
    // Empty means the bytes are now counted, so callers treat a value as the failure.
    return std::nullopt;
}

// Counts `bytes` more unless that passes the limit; the refusal text when it does.
std::optional<std::string> countBufferedAudio(uint64_t bytes, std::string_view what) {
    // Loaded once, so the text names the same limit the bytes were tested against.
    const uint64_t limit = maxBufferedAudioBytes.load();
    if (const std::optional<uint64_t> wouldHold = tryCountBufferedAudio(bytes, limit))
        return ResourceLimits::refusal(std::string(what) + ": " + std::to_string(*wouldHold) +
                                           " bytes of audio held in memory",
                                       std::to_string(limit) + " bytes", "maxBufferedAudioBytes");
    return std::nullopt;
}

void keep(const std::string& text) {
    Logger::error(text);
    lastRefusal = text;
}

} // namespace

// The fields are stored one by one: a thread checking at the same time may see some new limits
// beside some old ones.
void ResourceLimits::set(const Settings& settings) {
    maxDecodedAudioBytes.store(settings.maxDecodedAudioBytes);
    maxEngines.store(settings.maxEngines);
    maxNodesPerGraph.store(settings.maxNodesPerGraph);
    maxSampleSeconds.store(settings.maxSampleSeconds);
    maxNodeThreads.store(settings.maxNodeThreads);
    maxRenderSeconds.store(settings.maxRenderSeconds);
    maxOutputBytes.store(settings.maxOutputBytes);
    maxBufferedAudioBytes.store(settings.maxBufferedAudioBytes);
    maxEventListeners.store(settings.maxEventListeners);
    maxEventListenersPerSession.store(settings.maxEventListenersPerSession);
    maxBusesPerNode.store(settings.maxBusesPerNode);
    // A budget on audio in memory holds only if what its owners free leaves the process.
    if (settings.maxBufferedAudioBytes != 0)
        buffer::BufferAllocator::mapLargeAllocations();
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
    settings.maxBufferedAudioBytes = maxBufferedAudioBytes.load();
    settings.maxEventListeners = maxEventListeners.load();
    settings.maxEventListenersPerSession = maxEventListenersPerSession.load();
    settings.maxBusesPerNode = maxBusesPerNode.load();
    return settings;
}

std::string ResourceLimits::refusal(const std::string& what, const std::string& limit, const std::string& setting) {
    return what + " exceeds the limit of " + limit + " (setting " + setting + ")";
}

std::optional<std::string> ResourceLimits::busCountRefusal(const std::string& key, uint32_t count) {
    const uint32_t limit = maxBusesPerNode.load();
    if (limit == 0 || count <= limit)
        return std::nullopt;
    return refusal(key + " of " + std::to_string(count), std::to_string(limit) + " buses per node", "maxBusesPerNode");
}

// Default stream formatting drops trailing zeros, where std::to_string would give "60.000000".
std::string ResourceLimits::describeSeconds(double seconds) {
    std::ostringstream text;
    text << seconds << " seconds";
    return text.str();
}

bool ResourceLimits::admitsDecodedSamples(uint64_t samples, bool whole) {
    const uint64_t limit = maxDecodedAudioBytes.load();
    // Dividing the limit keeps a huge sample count from wrapping in a multiplication. With 4-byte
    // floats, a limit of 10 bytes admits 2 samples.
    if (limit == 0 || samples <= limit / sizeof(float)) {
        if (decoding.into == nullptr)
            return true;
        // Without a decoded-audio limit any sample count gets here, so the product is capped
        // rather than wrapping to a small number that would be admitted.
        const uint64_t bytes = samples > UINT64_MAX / sizeof(float) ? UINT64_MAX : samples * sizeof(float);
        // The count only grows here: reports of 1000 and then 2000 samples raise it from 4000 to
        // 8000 bytes, and a smaller report leaves it alone. A failing resize keeps its own
        // refusal, so takeRefusal has a text on this path too.
        return bytes <= decoding.into->bytes() || decoding.into->resize(bytes, decoding.what);
    }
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

void ResourceLimits::keepRefusal(const std::string& text) {
    keep(text);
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
    // Set only after the total includes the threads. When the constructor throws, no destructor
    // runs, so nothing uncounted is given back.
    count_ = count;
}

ResourceLimits::NodeThreads::~NodeThreads() {
    if (count_ != 0)
        nodeThreads.fetch_sub(count_);
}

// Zeroing the source leaves one owner of the count, so it is given back once.
ResourceLimits::NodeThreads::NodeThreads(NodeThreads&& other) noexcept : count_(std::exchange(other.count_, 0)) {}

ResourceLimits::NodeThreads& ResourceLimits::NodeThreads::operator=(NodeThreads&& other) noexcept {
    // Without this test a self-move would take the count off the total and still keep it, and the
    // destructor would subtract it again.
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

ResourceLimits::BufferedAudio::BufferedAudio(uint64_t bytes, const std::string& what) {
    // The refusal travels in the exception alone; unlike resize, this neither logs it nor keeps it
    // for takeRefusal.
    if (const std::optional<std::string> refused = countBufferedAudio(bytes, what))
        throw std::runtime_error(*refused);
    bytes_ = bytes;
}

ResourceLimits::BufferedAudio::~BufferedAudio() {
    if (bytes_ != 0)
        bufferedAudio.fetch_sub(bytes_);
}

ResourceLimits::BufferedAudio::BufferedAudio(BufferedAudio&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

ResourceLimits::BufferedAudio& ResourceLimits::BufferedAudio::operator=(BufferedAudio&& other) noexcept {
    if (this != &other) {
        if (bytes_ != 0)
            bufferedAudio.fetch_sub(bytes_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// The object's own count is a plain integer, so one thread at a time may resize it; only the
// shared total is atomic. Just the difference is moved: growing from 4000 to 6000 bytes asks for
// 2000 more.
bool ResourceLimits::BufferedAudio::resize(uint64_t bytes, const std::string& what) {
    if (bytes <= bytes_) {
        bufferedAudio.fetch_sub(bytes_ - bytes);
        bytes_ = bytes;
        return true;
    }
    if (const std::optional<std::string> refused = countBufferedAudio(bytes - bytes_, what)) {
        keep(*refused);
        return false;
    }
    bytes_ = bytes;
    return true;
}

bool ResourceLimits::BufferedAudio::tryResize(uint64_t bytes) noexcept {
    if (bytes <= bytes_) {
        bufferedAudio.fetch_sub(bytes_ - bytes);
        bytes_ = bytes;
        return true;
    }
    if (tryCountBufferedAudio(bytes - bytes_, maxBufferedAudioBytes.load()))
        return false;
    bytes_ = bytes;
    return true;
}

ResourceLimits::BufferedAudioReserve::~BufferedAudioReserve() {
    if (const uint64_t held = bytes_.load(); held != 0)
        bufferedAudio.fetch_sub(held);
}

// Counts the growth in the shared total first, then publishes it in bytes_. Say 100 is held, one
// thread wants 300 and another 200: they count 200 and 100. If the first publishes, the second's
// exchange fails and loads 300, it returns its 100, and the loop ends because 200 is already
// covered.
bool ResourceLimits::BufferedAudioReserve::reserve(uint64_t bytes) noexcept {
    uint64_t held = bytes_.load();
    while (bytes > held) {
        if (tryCountBufferedAudio(bytes - held, maxBufferedAudioBytes.load()))
            return false;
        const uint64_t counted = bytes - held;
        // Another thread may have grown the count meanwhile: what this one counted goes back, and
        // it looks again from what is held now.
        if (bytes_.compare_exchange_strong(held, bytes))
            return true;
        bufferedAudio.fetch_sub(counted);
    }
    return true;
}

std::optional<std::string> ResourceLimits::BufferedAudioReserve::reserve(uint64_t bytes, const std::string& what) {
    uint64_t held = bytes_.load();
    while (bytes > held) {
        if (std::optional<std::string> refused = countBufferedAudio(bytes - held, what))
            return refused;
        const uint64_t counted = bytes - held;
        // The strong form avoids spurious failures, each of which would mean returning the bytes
        // and counting them again.
        if (bytes_.compare_exchange_strong(held, bytes))
            return std::nullopt;
        bufferedAudio.fetch_sub(counted);
    }
    return std::nullopt;
}

uint64_t ResourceLimits::bufferedAudioBytesHeld() {
    return bufferedAudio.load();
}

std::optional<std::string> ResourceLimits::takeBufferedAudio(uint64_t bytes, const char* what) {
    return countBufferedAudio(bytes, what);
}

bool ResourceLimits::tryTakeBufferedAudio(uint64_t bytes) noexcept {
    return !tryCountBufferedAudio(bytes, maxBufferedAudioBytes.load()).has_value();
}

// This can push the total past the limit; limited requests for more bytes are then refused until
// enough is given back.
void ResourceLimits::addBufferedAudio(uint64_t bytes) {
    bufferedAudio.fetch_add(bytes);
}

// Nothing here remembers who counted what, so the caller must return exactly what it counted;
// returning more than is held would wrap the unsigned total.
void ResourceLimits::giveBackBufferedAudio(uint64_t bytes) {
    bufferedAudio.fetch_sub(bytes);
}

ResourceLimits::EventListeners::~EventListeners() {
    if (count_ != 0)
        eventListeners.fetch_sub(count_);
    if (bytes_ != 0)
        bufferedAudio.fetch_sub(bytes_);
}

// Checks run from the session's own count to the shared listener total to storage, and the members
// change only after all three pass.
std::optional<std::string> ResourceLimits::EventListeners::take(uint64_t bytes) {
    const uint32_t perSession = maxEventListenersPerSession.load();
    if (perSession != 0 && count_ >= perSession)
        return refusal("One more event listener", std::to_string(perSession) + " event listeners per session",
                       "maxEventListenersPerSession");
    const uint32_t limit = maxEventListeners.load();
    uint32_t held = eventListeners.load();
    do {
        if (limit != 0 && held >= limit)
            return refusal("One more event listener",
                           std::to_string(limit) + " event listeners of all sessions together",
                           "maxEventListeners");
    } while (!eventListeners.compare_exchange_weak(held, held + 1));
    if (std::optional<std::string> refused = countBufferedAudio(bytes, "Event listener storage")) {
        // The listener was already added to the shared total above, so a storage refusal has to
        // undo that step.
        eventListeners.fetch_sub(1);
        return refused;
    }
    ++count_;
    bytes_ += bytes;
    return std::nullopt;
}

void ResourceLimits::EventListeners::giveBack(uint64_t bytes) {
    // With nothing counted, going on would wrap both the session's count and the shared one.
    if (count_ == 0)
        return;
    --count_;
    eventListeners.fetch_sub(1);
    // Capped at what this session holds, so neither byte count can wrap: with 50 held, giving back
    // 80 returns 50.
    bytes = std::min(bytes, bytes_);
    bytes_ -= bytes;
    bufferedAudio.fetch_sub(bytes);
}

uint32_t ResourceLimits::eventListenersHeld() {
    return eventListeners.load();
}

ResourceLimits::DecodingInto::DecodingInto(BufferedAudio& into, std::string what) {
    // An ignored inner scope stays inactive, so its destructor leaves the outer scope's target in
    // place.
    if (decoding.into != nullptr)
        return;
    decoding.into = &into;
    decoding.what = std::move(what);
    active_ = true;
}

// The state is thread-local, so the scope must end on the thread that opened it.
ResourceLimits::DecodingInto::~DecodingInto() {
    if (active_)
        decoding = Decoding{};
}

} // namespace zentrova
