/*
 * Keeps the raw message beside its localized description, so that reading it back does not depend
 * on the host's string table; the domain decides whether an error is one of these.
 */
#include <zentrova/platform/apple/host/ZentrovaAPIError.h>

#include <zentrova/platform/sim/foundation/Bundle.h>
#include <zentrova/platform/sim/foundation/NSString.h>

namespace zentrova {

std::shared_ptr<sim::NSError> ZentrovaAPIError::serverError(const std::string& message) {
    const std::string described = sim::Bundle::main().localizedString(message, message);
    auto userInfo = sim::NSDictionary::withTextKeys({
        {sim::NSLocalizedDescriptionKey, sim::NSString::make(described)},
        {kMessageKey, sim::NSString::make(message)},
    });
    return sim::NSError::make(kDomain, 0, userInfo);
}

std::optional<std::string> ZentrovaAPIError::serverErrorMessage(const sim::NSError& error) {
    if (error.domain() != kDomain)
        return std::nullopt;
    // The description is not used here, since it may be a translation of the message.
    auto text = sim::objectAs<sim::NSString>(error.userInfo()->objectForKey(kMessageKey));
    if (text == nullptr)
        return std::nullopt;
    return text->string();
}

} // namespace zentrova
