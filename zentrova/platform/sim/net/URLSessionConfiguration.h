#pragma once

#include <cstdint>
#include <string>

namespace zentrova::sim {

// The settings of a URL session.
//
// Assumed platform behaviour: the system's trusted certificates verify every https peer.
// trustedCertificateFile and maximumResponseLength are our own: a PEM file of further trusted
// certificates (for a deployment's private authority, or a test's), and the longest body a task
// accepts unless its request sets its own.
struct URLSessionConfiguration {
    std::string trustedCertificateFile;
    uint64_t maximumResponseLength = 64ull * 1024 * 1024;

    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
};

} // namespace zentrova::sim
