#pragma once

#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <string>

namespace zentrova::host {

// The serve options that change the control server's limits, one per limit ("--max-engines N"):
// whole numbers, or seconds for the limits in seconds; 0 lifts the limit. True when `option`
// is one of them; `error` then says what is wrong with `value`, or stays empty when it was taken.
bool applyServeLimitOption(const std::string& option, const std::string& value,
                           ZentrovaWebSocketServer::Limits& limits, std::string& error);

// The help's lines for those options, one each ("  --max-engines N  engines alive at once (32)"),
// with the defaults `serve` starts with (serveDefaultLimits).
std::string serveLimitsHelp();

} // namespace zentrova::host
