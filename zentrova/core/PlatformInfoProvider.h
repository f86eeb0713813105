#pragma once

#include <string>

namespace zentrova {

// What the portable core asks of the platform. The platform layer implements it once per process and
// installs it through PlatformInfo at SDK start-up; an installed provider lives until the process ends.
class PlatformInfoProvider {
public:
    virtual ~PlatformInfoProvider() = default;

    // The platform's temporary directory as UTF-8, valid as long as the provider lives.
    virtual const char* getTemporaryDirectoryPath() const = 0;

    // The directory in which application resources (the bundle of platforms that have one) are
    // looked up by plain file name; empty when the application has none.
    virtual std::string getResourceDirectoryPath() const { return {}; }
};

} // namespace zentrova
