/*
 * Builds the errors a URL session hands to its completions: the code picks a fixed sentence, a
 * reason is added in brackets, and the text and failing URL go into the user info.
 */
#include <zentrova/platform/sim/net/NSURLError.h>

#include <zentrova/platform/sim/foundation/NSString.h>

namespace zentrova::sim {

// The switch is on a plain integer, so the compiler does not warn when a new code has no case; it
// would get the default sentence.
std::string URLErrorText(int64_t code) {
    switch (code) {
    case NSURLErrorCancelled: return "cancelled";
    case NSURLErrorBadURL: return "unsupported URL";
    case NSURLErrorTimedOut: return "The request timed out.";
    // Same sentence as for NSURLErrorBadURL, so only the code tells the two apart.
    case NSURLErrorUnsupportedURL: return "unsupported URL";
    case NSURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case NSURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case NSURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case NSURLErrorBadServerResponse: return "The server returned an invalid response.";
    case NSURLErrorDataLengthExceedsMaximum: return "The response exceeds the maximum allowed length.";
    case NSURLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case NSURLErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid. You might be connecting to a server that is pretending to be "
               "the expected one, which could put your confidential information at risk.";
    default: return "An unknown error occurred.";
    }
}

std::shared_ptr<NSError> makeURLError(int64_t code, const std::string& url, const std::string& reason) {
    // Code -1004 with the reason "refused" gives "Could not connect to the server. (refused)".
    const std::string text = reason.empty() ? URLErrorText(code) : URLErrorText(code) + " (" + reason + ")";
    auto userInfo = NSDictionary::withTextKeys({
        {NSLocalizedDescriptionKey, NSString::make(text)},
        {NSURLErrorFailingURLStringErrorKey, NSString::make(url)},
    });
    return NSError::make(NSURLErrorDomain, code, userInfo);
}

} // namespace zentrova::sim
