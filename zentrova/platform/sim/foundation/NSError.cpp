/*
 * Builds immutable error objects and the texts that describe them. The constructor replaces
 * missing user info with an empty dictionary, so localizedDescription can query it without a null
 * test. That method prefers the stored text and otherwise composes a sentence, and description
 * wraps its result.
 */
#include <zentrova/platform/sim/foundation/NSError.h>

#include <zentrova/platform/sim/foundation/NSString.h>

namespace zentrova::sim {

NSError::NSError(std::string domain, int64_t code, std::shared_ptr<NSDictionary> userInfo)
    : domain_(std::move(domain)), code_(code),
      userInfo_(userInfo ? std::move(userInfo) : std::make_shared<NSDictionary>()) {}

std::shared_ptr<NSError> NSError::make(std::string domain, int64_t code, std::shared_ptr<NSDictionary> userInfo) {
    return std::make_shared<NSError>(std::move(domain), code, std::move(userInfo));
}

std::shared_ptr<NSError> NSError::withDescription(std::string domain, int64_t code, const std::string& description) {
    id text = NSString::make(description);
    // The dictionary refuses nil values, so without this substitute withTextKeys would throw
    // instead of returning an error.
    if (!text) // bytes that are not UTF-8 must not cost the caller its error
        text = NSString::make("(description not valid UTF-8)");
    return make(std::move(domain), code, NSDictionary::withTextKeys({{NSLocalizedDescriptionKey, text}}));
}

std::string NSError::localizedDescription() const {
    if (auto text = objectAs<NSString>(userInfo_->objectForKey(NSLocalizedDescriptionKey)))
        return text->string();
    // For domain "Demo" and code 7 the sentence ends in "(Demo error 7.)".
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string NSError::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}

} // namespace zentrova::sim
