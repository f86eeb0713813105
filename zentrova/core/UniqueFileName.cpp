#include <zentrova/core/UniqueFileName.h>

namespace zentrova {

std::string UniqueFileName::find(const std::string& name, const std::function<Answer(const std::string&)>& offer) {
    for (int n = 0; n <= MAX_SUFFIX; ++n) {
        std::string next = candidate(name, n);
        switch (offer(next)) {
        case Answer::Chosen:
            return next;
        case Answer::Failed:
            return {};
        case Answer::Taken:
            break;
        }
    }
    return {};
}

std::string UniqueFileName::candidate(const std::string& name, int n) {
    if (n == 0)
        return name;
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return stem + "_" + std::to_string(n) + extension;
}

} // namespace zentrova
