#include <zentrova/platform/sim/net/NSURLRequest.h>

#include <algorithm>
#include <cctype>

namespace zentrova::sim {

void NSURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    auto sameName = [&field](const auto& entry) {
        return entry.first.size() == field.size() &&
               std::equal(field.begin(), field.end(), entry.first.begin(),
                          [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    };
    std::erase_if(allHTTPHeaderFields, sameName);
    allHTTPHeaderFields.emplace_back(field, value);
}

} // namespace zentrova::sim
