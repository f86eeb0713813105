/*
 * One table row per limit option of `serve` carries its name, description, unit, range, setter and
 * printer, and the three public functions only walk that table. One hands the names to the option
 * reader, one applies a value to the Limits the caller passes in, and one builds the help lines.
 * Because parsing, refusal text and help come from the same row, a new limit needs only a new row.
 * Nothing is kept between calls: the help reads a fresh serveDefaultLimits() for the values it
 * shows.
 */
#include "zentrova/ServeLimits.h"

#include "zentrova/CommandOptions.h"
#include "zentrova/ServeCommand.h"

#include <zentrova/network/websocket/WebSocketFrame.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <limits>
#include <sstream>

namespace zentrova::host {

namespace {

using Limits = ZentrovaWebSocketServer::Limits;

// Bytes and Count are parsed alike and differ only in the wording of takes(). Seconds switches the
// parser, the setter that is called and the letter shown in the help.
enum class Unit { Bytes, Count, Seconds };

// Most count setters cast to uint32_t. Without this bound 4294967296 would wrap to 0 there, and so
// lift the limit instead of raising it.
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
// The longest time a limit in seconds takes: a day is far past any time-out a server needs.
constexpr uint64_t kDay = 86400;

// One limit option: read, shown in the help and refused from this one row. A whole number (bytes
// or a count) up to `maximum`, or a decimal number of seconds up to `maximum` (0: no bound).
struct LimitOption {
    // Compared whole with the typed option, so it includes the two dashes.
    const char* option;
    const char* what;
    // Has to agree with the setter the row fills in: applyServeLimitOption picks setSeconds for
    // Seconds and setWhole for the others, and calls it without a null test.
    Unit unit;
    // The 0 for "no bound" holds for Seconds rows only. In a whole-number row it goes to the
    // parser as the bound itself, which would leave 0 as the one value in range.
    uint64_t maximum;
    // A plain function pointer, so a row's lambda cannot capture anything and reaches the settings
    // through its argument alone.
    void (*setWhole)(Limits&, uint64_t) = nullptr;
    void (*setSeconds)(Limits&, double) = nullptr;
    // Needed in each row, whatever its unit, since the help calls it without a null test.
    std::string (*shown)(const Limits&) = nullptr; // the setting, as the help shows it
};

// A stream drops trailing zeros where std::to_string would not: 10.0 gives "10", not "10.000000".
// The stream's default precision keeps six significant digits.
std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// Rounds up, so that a tiny positive time never turns into 0, which has a meaning of its own:
// 0.0004 s becomes 1 ms, while 0 stays 0. The rows that use this are bounded by kDay, so the
// product is at most 86400000 and fits the cast.
std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
}

// The order of the rows is the order of the help lines. Times kept in milliseconds are divided by
// 1000.0 for display, so 1500 ms shows as 1.5; an integer division would show 1. Rows whose setter
// goes through milliseconds() need the kDay bound, while the two that store the double as it is
// can do without one.
const LimitOption kLimitOptions[] = {
    {"--max-message-bytes", "one JSON-RPC message", Unit::Bytes, kMax64,
     // No limit means the WebSocket layer's own, the largest frame any sender makes.
     [](Limits& l, uint64_t n) { l.maxMessageBytes = n != 0 ? n : websocket::WebSocketFrame::kDefaultMaxPayloadSize; },
     nullptr, [](const Limits& l) { return std::to_string(l.maxMessageBytes); }},
    {"--max-send-queue-bytes", "messages waiting to be sent, all sessions together", Unit::Bytes, kMax64,
     [](Limits& l, uint64_t n) { l.maxTotalSendQueueBytes = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.maxTotalSendQueueBytes); }},
    {"--max-receive-queue-bytes", "requests waiting to be answered, all sessions together", Unit::Bytes, kMax64,
     [](Limits& l, uint64_t n) { l.maxTotalReceiveQueueBytes = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.maxTotalReceiveQueueBytes); }},
    {"--max-receive-ahead-bytes", "storage set aside per session for a message not arrived yet", Unit::Bytes, kMax64,
     [](Limits& l, uint64_t n) { l.maxReceiveAheadBytes = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.maxReceiveAheadBytes); }},
    {"--max-decoded-audio-bytes", "audio decoded from one file", Unit::Bytes, kMax64,
     [](Limits& l, uint64_t n) { l.resources.maxDecodedAudioBytes = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxDecodedAudioBytes); }},
    {"--max-engines", "engines alive at once", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.resources.maxEngines = static_cast<uint32_t>(n); }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxEngines); }},
    {"--max-nodes-per-graph", "nodes in one graph", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.resources.maxNodesPerGraph = static_cast<uint32_t>(n); }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxNodesPerGraph); }},
    {"--max-buses-per-node", "input buses, and output buses, of one node or graph", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.resources.maxBusesPerNode = static_cast<uint32_t>(n); }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxBusesPerNode); }},
    {"--max-sample-seconds", "a diagnostic recorder's \"sampleSeconds\"", Unit::Seconds, 0, nullptr,
     [](Limits& l, double s) { l.resources.maxSampleSeconds = s; },
     [](const Limits& l) { return secondsText(l.resources.maxSampleSeconds); }},
    {"--max-node-threads", "threads of stream players and WebSocket nodes", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.resources.maxNodeThreads = static_cast<uint32_t>(n); }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxNodeThreads); }},
    {"--max-render-seconds", "audio one offline render produces", Unit::Seconds, 0, nullptr,
     [](Limits& l, double s) { l.resources.maxRenderSeconds = s; },
     [](const Limits& l) { return secondsText(l.resources.maxRenderSeconds); }},
    {"--max-output-bytes", "bytes in the asset directories together", Unit::Bytes, kMax64,
     [](Limits& l, uint64_t n) { l.resources.maxOutputBytes = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxOutputBytes); }},
    {"--max-buffered-audio-bytes", "audio held in memory, all players, recorders and graphs together", Unit::Bytes,
     kMax64, [](Limits& l, uint64_t n) { l.resources.maxBufferedAudioBytes = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxBufferedAudioBytes); }},
    {"--max-event-listeners", "event listeners, all sessions together", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.resources.maxEventListeners = static_cast<uint32_t>(n); }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxEventListeners); }},
    {"--max-session-listeners", "event listeners of one session", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.resources.maxEventListenersPerSession = static_cast<uint32_t>(n); }, nullptr,
     [](const Limits& l) { return std::to_string(l.resources.maxEventListenersPerSession); }},
    {"--max-connections", "checked connections, all addresses together", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.maxConnections = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.maxConnections); }},
    {"--max-address-connections", "checked connections from one address", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.maxConnectionsPerAddress = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.maxConnectionsPerAddress); }},
    {"--max-unchecked", "connections whose head is not yet checked", Unit::Count, kMax32,
     [](Limits& l, uint64_t n) { l.maxUncheckedConnections = n; }, nullptr,
     [](const Limits& l) { return std::to_string(l.maxUncheckedConnections); }},
    {"--head-timeout-seconds", "time from accept to a complete request head", Unit::Seconds, kDay, nullptr,
     [](Limits& l, double s) { l.headTimeout = milliseconds(s); },
     [](const Limits& l) { return secondsText(l.headTimeout.count() / 1000.0); }},
    {"--idle-session-seconds", "a session's time without a request before a newcomer may take its slot",
     Unit::Seconds, kDay, nullptr, [](Limits& l, double s) { l.idleSessionEviction = milliseconds(s); },
     [](const Limits& l) { return secondsText(l.idleSessionEviction.count() / 1000.0); }},
    // The stall is judged only when a peer's heartbeat fails: its second missed pong, 8 s after the
    // first unanswered ping at the earliest (a 2 s wait for the pong, 4 s to the next ping and its
    // 2 s). A shorter setting ends such a session no sooner than that.
    {"--send-stall-seconds",
     "time a peer may take nothing it is sent before its session ends (0: 6 s); judged only when "
     "its heartbeat fails, 8 s or more after it stopped answering, so a shorter setting ends it no sooner",
     Unit::Seconds, kDay, nullptr, [](Limits& l, double s) { l.sendStallTimeout = milliseconds(s); },
     [](const Limits& l) { return secondsText(l.sendStallTimeout.count() / 1000.0); }},
    {"--message-timeout-seconds", "time a request begun may take to arrive whole before its session ends",
     Unit::Seconds, kDay, nullptr, [](Limits& l, double s) { l.messageTimeout = milliseconds(s); },
     [](const Limits& l) { return secondsText(l.messageTimeout.count() / 1000.0); }},
};

// What a limit option takes, as its usage error and its help line say it.
std::string takes(const LimitOption& limit) {
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when a unit is added.
    switch (limit.unit) {
    case Unit::Bytes:
        return "a whole number of bytes from 0 to " + std::to_string(limit.maximum);
    case Unit::Count:
        return "a whole number from 0 to " + std::to_string(limit.maximum);
    case Unit::Seconds:
        // Without a bound the text names none, as for --max-render-seconds; --idle-session-seconds
        // reads "a decimal number of seconds from 0 to 86400".
        return limit.maximum == 0 ? std::string("a decimal number of seconds, 0 or more")
                                  : "a decimal number of seconds from 0 to " + std::to_string(limit.maximum);
    }
    // Reached only with a value outside the enum.
    return "";
}

} // namespace

// The pointers lead to the string literals of the table, so they stay valid for the whole run and
// the caller frees nothing.
std::vector<const char*> serveLimitOptions() {
    std::vector<const char*> names;
    for (const LimitOption& limit : kLimitOptions)
        names.push_back(limit.option);
    return names;
}

// The result only says whether the option belongs to the table; a refused value gives true as well
// and leaves `limits` unchanged. `error` is not cleared here, so the caller passes it in empty and
// tests it after a true.
bool applyServeLimitOption(const std::string& option, const std::string& value, Limits& limits, std::string& error) {
    for (const LimitOption& limit : kLimitOptions) {
        if (option != limit.option)
            continue;
        if (limit.unit == Unit::Seconds) {
            // Text that is not a number and a number past the bound end in the same refusal. With
            // a maximum of 86400, "86400" is taken and "86400.5" is refused.
            const std::optional<double> seconds = CommandOptions::decimalNumber(value);
            if (seconds && (limit.maximum == 0 || *seconds <= double(limit.maximum)))
                limit.setSeconds(limits, *seconds);
            else
                error = CommandOptions::invalidValue(option, value, takes(limit));
        } else if (const std::optional<uint64_t> whole = CommandOptions::wholeNumber(value, limit.maximum)) {
            // The parser was given the row's maximum, so the setter's narrowing cast loses
            // nothing.
            limit.setWhole(limits, *whole);
        } else {
            error = CommandOptions::invalidValue(option, value, takes(limit));
        }
        return true;
    }
    return false;
}

// Shows the defaults of `serve`, not the values of a running command: options given beside --help
// do not change the numbers in parentheses.
std::string serveLimitsHelp() {
    const Limits defaults = serveDefaultLimits();
    // The descriptions start two columns past the longest option.
    constexpr std::size_t kOptionColumn = 30;
    std::string text;
    for (const LimitOption& limit : kLimitOptions) {
        // The suffix counts towards the column: "--max-engines N" has 15 characters, so 15 spaces
        // follow. Name and suffix together may not exceed kOptionColumn, because the subtraction
        // below is unsigned and would wrap to a huge padding length.
        const std::string option = std::string(limit.option) + (limit.unit == Unit::Seconds ? " S" : " N");
        text += "  " + option + std::string(kOptionColumn - option.size(), ' ') + limit.what + "; " + takes(limit) +
                " (" + limit.shown(defaults) + ")\n";
    }
    return text;
}

} // namespace zentrova::host
