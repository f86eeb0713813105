#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>
#include <zentrova/platform/sim/net/NSData.h>
#include <zentrova/platform/sim/net/NSURL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::sim {

enum class NSURLRequestCachePolicy : uint32_t {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
    ReloadRevalidatingCacheData = 5,
};

// A request for a URL session (NSMutableURLRequest): method, header fields, body, cache policy and
// time-out. The session keeps no cache, so every policy loads from the network.
//
// Assumed platform behaviour: the time-out is the longest the request may stay idle (no byte sent
// or received), 60 s by default. maximumResponseLength is our own: a longer body ends the task with
// NSURLErrorDataLengthExceedsMaximum (0: the session's limit).
class NSURLRequest : public NSObject {
public:
    static std::shared_ptr<NSURLRequest> requestWithURL(std::shared_ptr<NSURL> url) {
        return std::make_shared<NSURLRequest>(std::move(url));
    }

    std::shared_ptr<NSURL> URL;
    std::string HTTPMethod = "GET";
    std::vector<std::pair<std::string, std::string>> allHTTPHeaderFields;
    std::shared_ptr<NSData> HTTPBody;
    NSURLRequestCachePolicy cachePolicy = NSURLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutInterval = 60.0;
    uint64_t maximumResponseLength = 0;

    // setValue:forHTTPHeaderField: (replaces a field of the same name, any case).
    void setValueForHTTPHeaderField(const std::string& value, const std::string& field);

    const char* className() const override { return "NSMutableURLRequest"; }

    explicit NSURLRequest(std::shared_ptr<NSURL> url) : URL(std::move(url)) {}
};

} // namespace zentrova::sim
