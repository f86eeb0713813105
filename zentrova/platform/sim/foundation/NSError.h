#pragma once

#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::sim {

inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";

// An error: domain, code and a user-info dictionary.
//
// Assumed platform behaviour: the localized description is the user info's
// NSLocalizedDescriptionKey text when there is one, else a generic sentence naming domain and code.
class NSError : public NSObject {
public:
    static std::shared_ptr<NSError> make(std::string domain, int64_t code,
                                         std::shared_ptr<NSDictionary> userInfo = nullptr);
    // An error whose user info holds exactly the description.
    static std::shared_ptr<NSError> withDescription(std::string domain, int64_t code, const std::string& description);

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    // Never nil: an empty dictionary when made without one.
    const std::shared_ptr<NSDictionary>& userInfo() const { return userInfo_; }
    std::string localizedDescription() const;

    const char* className() const override { return "NSError"; }
    // "Error Domain=<domain> Code=<code> \"<localized description>\"".
    std::string description() const override;

    NSError(std::string domain, int64_t code, std::shared_ptr<NSDictionary> userInfo);

private:
    const std::string domain_;
    const int64_t code_;
    const std::shared_ptr<NSDictionary> userInfo_;
};

} // namespace zentrova::sim
