#pragma once

#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <string>
#include <vector>

namespace zentrova::host {

// The names of the serve options that change the control server's limits ("--max-engines").
std::vector<const char*> serveLimitOptions();

// Applies one of those options, one per limit ("--max-engines N"): whole numbers in decimal
// digits, or decimal seconds for the limits in seconds; 0 lifts the limit. True when `option` is
// one of them; `error` then says what is wrong with `value` (with the unit and range the option
// takes), or stays empty when it was taken.
bool applyServeLimitOption(const std::string& option, const std::string& value,
                           ZentrovaWebSocketServer::Limits& limits, std::string& error);

// The help's lines for those options, one each, with what each takes and the default `serve`
// starts with (serveDefaultLimits): "  --max-engines N  engines alive at once; a whole number
// from 0 to 4294967295 (32)".
std::string serveLimitsHelp();

} // namespace zentrova::host
