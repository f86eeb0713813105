#pragma once

#include <zentrova/core/PlatformInfo.h>

#include <string>

namespace zentrova::test {

// A provider with settable facts. PlatformInfo keeps the first provider for good, so every test of a
// program installs this same instance and changes its facts instead.
class TestPlatformProvider : public PlatformInfoProvider {
public:
    static TestPlatformProvider& installed() {
        static TestPlatformProvider instance;
        PlatformInfo::setProvider(&instance);
        return instance;
    }

    const char* getTemporaryDirectoryPath() const override { return temporary.c_str(); }
    std::string getResourceDirectoryPath() const override { return resources; }

    std::string temporary = "/provider/temporary";
    std::string resources;
};

} // namespace zentrova::test
