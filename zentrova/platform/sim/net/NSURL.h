#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::sim {

// An absolute URL.
//
// Assumed platform behaviour: URLWithString answers nil for a text that is not a URL (no scheme,
// spaces, control characters, an http(s) URL without a host or with a bad port); other schemes are
// URLs the session will not load. Immutable.
class NSURL : public NSObject {
public:
    static std::shared_ptr<NSURL> URLWithString(const std::string& text);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }   // lower case
    const std::string& host() const { return host_; }       // lower case, IPv6 without brackets; "" when none

    const char* className() const override { return "NSURL"; }
    std::string description() const override { return text_; }
    bool isEqual(const NSObject& other) const override;

    NSURL(std::string text, std::string scheme, std::string host);

private:
    const std::string text_;
    const std::string scheme_;
    const std::string host_;
};

} // namespace zentrova::sim
