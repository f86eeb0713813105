#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::sim {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

// The codes the URL session reports (the platform's values).
enum : int64_t {
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorBadServerResponse = -1011,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorSecureConnectionFailed = -1200,
    NSURLErrorServerCertificateUntrusted = -1202,
};

// An error of the NSURLErrorDomain with the readable text of its kind, the failing URL and, when
// given, the underlying reason ("The request timed out.", "An SSL error has occurred and a secure
// connection to the server cannot be made. (certificate verify failed)").
std::shared_ptr<NSError> makeURLError(int64_t code, const std::string& url, const std::string& reason = "");

// The platform's sentence for a code.
std::string URLErrorText(int64_t code);

} // namespace zentrova::sim
