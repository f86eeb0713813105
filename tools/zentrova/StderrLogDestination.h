#pragma once

#include <zentrova/core/LogDestination.h>

#include <mutex>
#include <string>
#include <vector>

namespace zentrova::host {

// Log lines on standard error ("[error] message"), so that standard output carries only JSON.
//
// While a command runs an operation whose failure it reports itself, it holds the error lines
// back: a failure is then said once, as the command's own line with the held lines that explain
// it; a success writes the held lines as they came. Warnings and below always go out at once.
class StderrLogDestination : public LogDestination {
public:
    void log(LogLevel level, const std::string& message) override;

    void holdErrors();
    // Writes what was held and stops holding.
    void releaseErrors();
    // Stops holding and turns the held lines into the report of a failure whose own message is
    // `message`: the first line is `message`, or a held line that tells the same error in more
    // detail ("Could not create audio graph." becomes "Could not create audio graph: <why>"); the
    // lines after it are the held ones that add something to what was said before them, without
    // the "[Component] " prefixes; once the first line ends in a reason ("...: No space left on
    // device"), a held line without one adds nothing. Nothing held: `message` alone.
    std::vector<std::string> takeReport(const std::string& message);

    // A warning the command has said in its own words ("zentrova: warning: ..."): the library's
    // line of exactly this text is not written as well.
    void saidInstead(const std::string& warning);

    // The destination the logger writes to when it is one of these, else null.
    static StderrLogDestination* installed();

private:
    static void write(LogLevel level, const std::string& message);

    std::mutex mutex_;
    bool holding_ = false;
    std::vector<std::string> held_;
    std::vector<std::string> saidInstead_;
};

} // namespace zentrova::host
