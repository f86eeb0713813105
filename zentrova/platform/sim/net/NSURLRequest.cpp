/*
 * Sets a request header by removing its old entries and appending the new one.
 */
#include <zentrova/platform/sim/net/NSURLRequest.h>

#include <zentrova/platform/linux/HttpSyntax.h>

namespace zentrova::sim {

void NSURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    auto sameName = [&field](const auto& entry) { return HttpSyntax::equalsIgnoringCase(entry.first, field); };
    // Removes every match, so a replaced field moves to the end.
    std::erase_if(allHTTPHeaderFields, sameName);
    allHTTPHeaderFields.emplace_back(field, value);
}

} // namespace zentrova::sim
