/*
 * Turns the text of ZENTROVA_SIM_AUDIO into settings and checks settings from any origin. parse
 * splits the text into key=value entries, converts each value as it goes and ends with validate(),
 * which also serves settings filled in by code. Errors leave through fail() as
 * std::invalid_argument, so a caller of parse gets complete settings or none.
 */
#include <zentrova/platform/sim/hardware/AudioHardwareSettings.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace zentrova::sim {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw std::invalid_argument("ZENTROVA_SIM_AUDIO: " + message);
}

// The whole value has to be digits: "480x" stops at the x and is refused, as are "-1", " 480" and
// an empty value. 4294967296 does not fit 32 bits and comes back as an error, not wrapped.
uint32_t parseCount(std::string_view key, std::string_view value) {
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        fail("'" + std::string(key) + "' must be a whole number, not '" + std::string(value) + "'.");
    return n;
}

double parseHz(std::string_view value) {
    // from_chars for doubles is in libstdc++ 12; keep to it so the locale never matters.
    double hz = 0.0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), hz);
    // from_chars also accepts "inf" and "nan", hence the finite test. Exponents are fine: "1e3"
    // gives 1000.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(hz) || hz <= 0.0)
        fail("the sine frequency must be a positive number of hertz, not '" + std::string(value) + "'.");
    return hz;
}

} // namespace

AudioHardwareSettings AudioHardwareSettings::parse(const std::string& text) {
    AudioHardwareSettings settings;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t semicolon = rest.find(';');
        const std::string_view entry = rest.substr(0, semicolon);
        // The case without a semicolon has to be apart: npos + 1 wraps to 0, and the loop would
        // take the same text again without end.
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (entry.empty())
            continue;
        // Only the first equals sign splits the entry, so a path may contain more of them; a
        // semicolon in a path would end the entry.
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            fail("entry '" + std::string(entry) + "' is not of the form key=value.");
        const std::string_view key = entry.substr(0, equals);
        const std::string_view value = entry.substr(equals + 1);
        if (key == "in") {
            if (value == "silence") {
                settings.input = Input::Silence;
            } else if (value.substr(0, 5) == "sine:") {
                settings.input = Input::Sine;
                settings.sineHz = parseHz(value.substr(5));
            } else if (value.substr(0, 4) == "wav:" && value.size() > 4) {
                settings.input = Input::Wav;
                settings.inputPath = std::string(value.substr(4));
            } else {
                fail("'in' must be wav:PATH, sine:HZ or silence, not '" + std::string(value) + "'.");
            }
        } else if (key == "out") {
            if (value == "null") {
                settings.output = Output::Discard;
            } else if (value.substr(0, 4) == "wav:" && value.size() > 4) {
                settings.output = Output::Wav;
                settings.outputPath = std::string(value.substr(4));
            } else {
                fail("'out' must be wav:PATH or null, not '" + std::string(value) + "'.");
            }
        } else if (key == "rate") {
            settings.sampleRate = parseCount(key, value);
            // Refused here because validate() lets 0 pass: in the struct it means that no rate was
            // chosen. The same holds for 'frames' below.
            if (settings.sampleRate == 0)
                fail("'rate' must lie between 8000 and " + std::to_string(kMaxSampleRate) + " Hz.");
        } else if (key == "frames") {
            settings.framesPerCycle = parseCount(key, value);
            if (settings.framesPerCycle == 0)
                fail("'frames' must lie between 1 and " + std::to_string(kMaxFramesPerCycle) + ".");
        } else if (key == "pacing") {
            // Stepped cannot be chosen from text, and neither can the Memory output; both are set
            // in code.
            if (value == "clocked")
                settings.pacing = Pacing::Clocked;
            else if (value == "fast")
                settings.pacing = Pacing::Fast;
            else
                fail("'pacing' must be clocked or fast, not '" + std::string(value) + "'.");
        } else {
            fail("unknown key '" + std::string(key) + "' (known: in, out, rate, frames, pacing).");
        }
    }
    settings.validate();
    return settings;
}

// Checks a field only where it is used, so a path left behind by "in=wav:a;in=silence" does no
// harm. The first failing rule throws, and nothing is changed.
void AudioHardwareSettings::validate() const {
    if (sampleRate != 0 && (sampleRate < 8000 || sampleRate > kMaxSampleRate))
        fail("'rate' must lie between 8000 and " + std::to_string(kMaxSampleRate) + " Hz.");
    if (framesPerCycle > kMaxFramesPerCycle)
        fail("'frames' must lie between 1 and " + std::to_string(kMaxFramesPerCycle) + ".");
    // Unlike framesPerCycle, a scripted size has no default to fall back on, so 0 is refused here.
    for (const uint32_t frames : cycleScript)
        if (frames == 0 || frames > kMaxFramesPerCycle)
            fail("scripted cycle sizes must lie between 1 and " + std::to_string(kMaxFramesPerCycle) + ".");
    if (input == Input::Wav && inputPath.empty())
        fail("a WAV input needs a path.");
    if (output == Output::Wav && outputPath.empty())
        fail("a WAV output needs a path.");
    // parseHz has already checked a frequency that came from text; this catches one set in code,
    // which would otherwise spoil the generator's phase step.
    if (input == Input::Sine && (!std::isfinite(sineHz) || sineHz <= 0.0))
        fail("the sine frequency must be a positive number of hertz.");
}

} // namespace zentrova::sim
