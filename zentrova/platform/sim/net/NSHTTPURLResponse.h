/*
 * Carries the URL, status and header fields that the session fills in when a response head arrives
 * and later passes to the completion.
 */
#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>
#include <zentrova/platform/sim/net/NSURL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::sim {

// The head of an HTTP response.
class NSHTTPURLResponse : public NSObject {
public:
    std::shared_ptr<NSURL> URL;
    int64_t statusCode = 0;
    // A list of pairs can hold repeated names in order.
    std::vector<std::pair<std::string, std::string>> allHeaderFields;

    const char* className() const override { return "NSHTTPURLResponse"; }
};

} // namespace zentrova::sim
