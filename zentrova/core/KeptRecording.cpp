#include <zentrova/core/KeptRecording.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

namespace zentrova::filesystem {

namespace {

constexpr std::string_view kPrefix = "unsaved-recording-";
constexpr std::string_view kSuffix = ".f32";

// The number that ends `text` just before `unit`, which `text` must end with; cut off with its
// unit and the '-' before it. 0 when there is none.
uint32_t takeTrailingNumber(std::string_view& text, std::string_view unit) {
    if (text.size() <= unit.size() || text.substr(text.size() - unit.size()) != unit)
        return 0;
    text.remove_suffix(unit.size());
    uint64_t value = 0;
    size_t digits = 0;
    while (digits < text.size() && digits < 9 &&
           std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - digits])) != 0)
        ++digits;
    if (digits == 0 || digits == text.size() || text[text.size() - 1 - digits] != '-')
        return 0;
    for (const char c : text.substr(text.size() - digits))
        value = value * 10 + uint64_t(c - '0');
    text.remove_suffix(digits + 1);
    return static_cast<uint32_t>(value);
}

} // namespace

KeptRecording::KeptRecording(std::string path, uint32_t channels, uint32_t sampleRate, uint64_t frames)
    : path_(std::move(path)), channels_(std::max<uint32_t>(channels, 1)), sampleRate_(sampleRate), frames_(frames) {}

std::string KeptRecording::fileName(const std::string& stem, unsigned n, uint32_t channels, uint32_t sampleRate) {
    // Percent-escaped, '%' itself included, so that two recorders' names never give one stem
    // ("take 1" and "take_1" stay apart) and a name of letters and digits reads as it is.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name(kPrefix);
    for (const char c : stem) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_')
            name += c;
        else
            name += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
    return name + "-" + std::to_string(n) + "-" + std::to_string(channels) + "ch-" + std::to_string(sampleRate) +
           "hz" + std::string(kSuffix);
}

bool KeptRecording::isFileName(const std::string& name) {
    uint32_t channels = 0, rate = 0;
    return formatOf(name, channels, rate);
}

bool KeptRecording::formatOf(std::string_view name, uint32_t& channels, uint32_t& rate) {
    if (name.substr(0, kPrefix.size()) != kPrefix || name.size() <= kPrefix.size() + kSuffix.size() ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    name.remove_suffix(kSuffix.size());
    rate = takeTrailingNumber(name, "hz");
    channels = takeTrailingNumber(name, "ch");
    // The recorder's stem and the number of its kept recording come before.
    const uint32_t number = takeTrailingNumber(name, "");
    return rate != 0 && channels != 0 && number != 0 && name.size() > kPrefix.size();
}

std::optional<KeptRecording> KeptRecording::atPath(const std::string& path) {
    uint32_t channels = 0, rate = 0;
    struct stat status {};
    if (!formatOf(std::string_view(path).substr(path.find_last_of('/') + 1), channels, rate) ||
        ::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return KeptRecording(path, channels, rate, uint64_t(status.st_size) / (uint64_t(sizeof(float)) * channels));
}

std::string KeptRecording::shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string KeptRecording::describeLength() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", double(frames_) / std::max<uint32_t>(sampleRate_, 1));
    return text;
}

std::string KeptRecording::describe() const {
    std::string wav = path_;
    if (wav.size() >= kSuffix.size() && std::string_view(wav).substr(wav.size() - kSuffix.size()) == kSuffix)
        wav.resize(wav.size() - kSuffix.size());
    wav += ".wav";
    const std::string channels = std::to_string(channels_);
    const std::string rate = std::to_string(sampleRate_);
    return path_ + " (" + describeLength() + " of 32-bit float samples, " + channels +
           (channels_ == 1 ? " channel" : " channels") + " at " + rate + " Hz; a WAV of it: sox -t f32 -c " +
           channels + " -r " + rate + " " + shellQuoted(path_) + " " + shellQuoted(wav) + ")";
}

} // namespace zentrova::filesystem
