#pragma once

// One SDK start-up for the whole media test program, with the asset and temporary directories in a
// directory of its own: every suite that needs the SDK asks here, so none of them depends on which
// suite happened to start it first.

#include <zentrova/engines/ZentrovaSDK.h>

#include "../support/ToolRunner.h"

#include <filesystem>
#include <string>

namespace zentrova::test {

inline const TemporaryDirectory& sdkDirectory() {
    static const TemporaryDirectory dir;
    return dir;
}

// "<sdk>/system", "<sdk>/user", "<sdk>/output" and the SDK temporary directory "<sdk>/tmp".
inline std::string sdkPath(const std::string& sub) {
    return sdkDirectory().file(sub);
}

inline void startSdkOnce() {
    static const bool started = [] {
        for (const char* sub : {"system", "user", "output", "tmp"})
            std::filesystem::create_directories(sdkPath(sub));
        (void)ZentrovaSDK::getInstance().initialize(ZVAnyMap{
            {"tempDirPath", ZVAny(sdkPath("tmp"))},
            {"systemAssetsDirPath", ZVAny(sdkPath("system"))},
            {"userAssetsDirPath", ZVAny(sdkPath("user"))},
            {"outputAssetsDirPath", ZVAny(sdkPath("output"))},
        });
        return true;
    }();
    (void)started;
}

} // namespace zentrova::test
