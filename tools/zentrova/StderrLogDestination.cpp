#include "zentrova/StderrLogDestination.h"

#include <zentrova/core/Logger.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zentrova::host {

namespace {

// "[AudioGraph] Could not ..." and "[BusSelectNode][process] ..." without their brackets.
std::string withoutPrefix(std::string line) {
    while (!line.empty() && line.front() == '[') {
        const size_t close = line.find(']');
        if (close == std::string::npos)
            break;
        line.erase(0, close + 1);
    }
    const size_t text = line.find_first_not_of(' ');
    return text == std::string::npos ? std::string() : line.substr(text);
}

// What a message says after its first "context: " part when that is a message of its own
// ("Could not ..."), not a value such as a path; the whole message otherwise.
std::string cause(const std::string& line) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || colon + 2 >= line.size() || !std::isupper(static_cast<unsigned char>(line[colon + 2])))
        return line;
    return line.substr(colon + 2);
}

// Whether the line ends in a reason of its own ("...: No space left on device"), not a value.
bool endsInReason(const std::string& line) {
    const size_t colon = line.rfind(": ");
    return colon != std::string::npos && colon + 2 < line.size() &&
           std::isupper(static_cast<unsigned char>(line[colon + 2]));
}

std::string withoutFullStop(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1) : text;
}

} // namespace

void StderrLogDestination::log(LogLevel level, const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        if (holding_ && level == LogLevel::Error) {
            held_.push_back(message);
            return;
        }
        if (level == LogLevel::Warning &&
            std::find(saidInstead_.begin(), saidInstead_.end(), message) != saidInstead_.end())
            return;
    }
    write(level, message);
}

void StderrLogDestination::write(LogLevel level, const std::string& message) {
    // One write per line, so that lines from several threads never interleave.
    const std::string line = "[" + logLevelToString(level) + "] " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void StderrLogDestination::holdErrors() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void StderrLogDestination::releaseErrors() {
    std::vector<std::string> held;
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        held.swap(held_);
    }
    for (const std::string& message : held)
        write(LogLevel::Error, message);
}

std::vector<std::string> StderrLogDestination::takeReport(const std::string& message) {
    std::vector<std::string> held;
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        held.swap(held_);
    }
    std::vector<std::string> lines;
    for (const std::string& heldLine : held) {
        const std::string line = withoutPrefix(heldLine);
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
    }
    std::string first = message;
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        if (line->rfind(withoutFullStop(message) + ": ", 0) == 0) {
            first = *line;
            lines.erase(line);
            break;
        }
    }
    std::vector<std::string> report{first};
    std::string said = first;
    // Once the failure is said with its reason, the lines that only say a step of it failed
    // ("Could not stop recorder.") tell nothing more.
    const bool reasonSaid = endsInReason(first);
    for (const std::string& line : lines) {
        if (said.find(cause(line)) != std::string::npos || (reasonSaid && line.find(": ") == std::string::npos))
            continue;
        report.push_back(line);
        said += "\n" + line;
    }
    return report;
}

void StderrLogDestination::saidInstead(const std::string& warning) {
    std::lock_guard lock(mutex_);
    saidInstead_.push_back(warning);
}

StderrLogDestination* StderrLogDestination::installed() {
    return dynamic_cast<StderrLogDestination*>(Logger::getLogDestination());
}

} // namespace zentrova::host
