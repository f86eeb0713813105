#include <zentrova/core/NetworkPolicy.h>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <mutex>

namespace zentrova {

namespace {

std::mutex& policyMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const NetworkPolicy::Settings>& policySlot() {
    static std::shared_ptr<const NetworkPolicy::Settings> slot;
    return slot;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// One spelling per host: lower case, IPv6 brackets and a trailing dot removed, address literals
// in their canonical text ("0:0::1" and "::1" alike).
std::string canonicalHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    host = lowerCase(std::move(host));
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    return ec ? host : address.to_string();
}

bool internalV4(const asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    return bytes[0] == 127 || bytes[0] == 0 || (bytes[0] == 169 && bytes[1] == 254);
}

} // namespace

void NetworkPolicy::set(Settings settings) {
    auto shared = std::make_shared<const Settings>(std::move(settings));
    std::lock_guard lock(policyMutex());
    policySlot() = std::move(shared);
}

void NetworkPolicy::clear() {
    std::lock_guard lock(policyMutex());
    policySlot().reset();
}

std::shared_ptr<const NetworkPolicy::Settings> NetworkPolicy::current() {
    std::lock_guard lock(policyMutex());
    return policySlot();
}

bool NetworkPolicy::isInternalAddress(const std::string& text) {
    std::error_code ec;
    std::string bare = text;
    // A scope ("fe80::1%eth0") does not change the class.
    if (const std::size_t percent = bare.find('%'); percent != std::string::npos)
        bare.resize(percent);
    const asio::ip::address address = asio::ip::make_address(bare, ec);
    if (ec)
        return false;
    if (address.is_v4())
        return internalV4(address.to_v4());
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return internalV4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    return v6.is_loopback() || v6.is_link_local() || v6.is_unspecified();
}

std::optional<std::string> NetworkPolicy::fetchRefusal(const std::string& host, const std::string& address) {
    const std::shared_ptr<const Settings> policy = current();
    if (policy == nullptr || !isInternalAddress(address))
        return std::nullopt;
    const std::string name = canonicalHost(host);
    for (const std::string& allowed : policy->internalFetchHosts)
        if (canonicalHost(allowed) == name)
            return std::nullopt;
    return "the network policy refuses " + host + " (" + address +
           "): a loopback, link-local or unspecified address that the host does not allow";
}

} // namespace zentrova
