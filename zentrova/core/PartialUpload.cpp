/*
 * Builds and recognises the names of files still being written. Recognition strips the suffix,
 * tells the two patterns apart by prefix, checks the tail and parses what is left as a process id,
 * with 0 meaning no match at every step. Names from makeName pass isName, since both share the
 * same constants. Removal is handed to TemporaryLeftovers.
 */
#include <zentrova/core/PartialUpload.h>

#include <zentrova/core/TemporaryLeftovers.h>

#include <unistd.h>

#include <climits>
#include <string_view>

namespace zentrova {

namespace {

constexpr std::string_view kUploadPrefix = ".upload-";
constexpr std::string_view kWriterPrefix = ".zentrova-";
constexpr std::string_view kSuffix = ".partial";
constexpr std::size_t kLetters = 6;
// Ten digits hold INT_MAX (2147483647) and cannot overflow the long long that numberIn adds up in.
constexpr std::size_t kLongestNumber = 10;

bool isAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A decimal number without a leading zero, of at most ten digits; 0 for anything else.
long long numberIn(std::string_view text) {
    if (text.empty() || text.size() > kLongestNumber || text.front() == '0')
        return 0;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The process id a name carries, or 0 when the name has neither pattern exactly.
pid_t ownerOf(std::string_view name) {
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return 0;
    name.remove_suffix(kSuffix.size());
    std::string_view rest;
    if (name.substr(0, kUploadPrefix.size()) == kUploadPrefix) {
        // <pid>-XXXXXX
        rest = name.substr(kUploadPrefix.size());
        // At least one digit, the dash and six letters. "42-AbC123" has 9 characters, so the dash
        // must be at index 2. The size test also keeps that index from wrapping below zero.
        if (rest.size() < kLetters + 2 || rest[rest.size() - kLetters - 1] != '-')
            return 0;
        for (const char c : rest.substr(rest.size() - kLetters))
            if (!isAlphanumeric(c))
                return 0;
        rest.remove_suffix(kLetters + 1);
    } else if (name.substr(0, kWriterPrefix.size()) == kWriterPrefix) {
        // <pid>-<n>
        rest = name.substr(kWriterPrefix.size());
        const std::size_t dash = rest.find('-');
        // Split at the first dash, so a second one lands in the number and refuses the name:
        // "7-3-1" leaves "3-1".
        if (dash == std::string_view::npos || numberIn(rest.substr(dash + 1)) == 0)
            return 0;
        rest = rest.substr(0, dash);
    } else {
        return 0;
    }
    const long long pid = numberIn(rest);
    // Ten digits can still exceed INT_MAX: 2147483648 gives 0 instead of a wrapped id.
    return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

} // namespace

std::string PartialUpload::makeName(const std::string& letters) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string chosen(kLetters, 'A');
    // The cast keeps a negative char from indexing before the alphabet, and the terminating zero
    // is left out of the modulus. With fewer than six characters given, the remaining places stay
    // 'A'.
    for (std::size_t i = 0; i < kLetters && i < letters.size(); ++i)
        chosen[i] = kAlphabet[static_cast<unsigned char>(letters[i]) % (sizeof kAlphabet - 1)];
    return std::string(kUploadPrefix) + std::to_string(::getpid()) + "-" + chosen + std::string(kSuffix);
}

bool PartialUpload::isName(const std::string& name) {
    return ownerOf(name) > 0;
}

std::size_t PartialUpload::removeStale(const std::string& directory) {
    return filesystem::TemporaryLeftovers::removePartialFilesOfEndedRuns(directory);
}

} // namespace zentrova
