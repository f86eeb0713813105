#pragma once

#include <zentrova/core/PlatformInfoProvider.h>

#include <mutex>
#include <string>

namespace zentrova {

// Platform facts on Linux. One process-wide instance, created on first use and never destroyed, so
// the pointer PlatformInfo keeps stays valid until the process ends.
//
// The temporary directory is the process's own private directory (ProcessTemporaryDirectory, mode
// 0700 under $TMPDIR, or /tmp): temporary and recording files then never sit at guessable names in
// a directory every user can write to. It is made on first use and goes at a clean exit unless files
// are left in it.
class LinuxPlatformInfoProvider : public PlatformInfoProvider {
public:
    static LinuxPlatformInfoProvider* getInstance();

    LinuxPlatformInfoProvider(const LinuxPlatformInfoProvider&) = delete;
    LinuxPlatformInfoProvider& operator=(const LinuxPlatformInfoProvider&) = delete;

    // Made when first asked for, not before: a run that keeps no scratch makes none. The same path
    // on every call; "" (and an error logged) when no directory could be made.
    const char* getTemporaryDirectoryPath() const override;

    // Any thread. Where application resources are found by plain file name; "" (the default) means
    // the application has none and every lookup yields "".
    std::string getResourceDirectoryPath() const override;
    void setResourceDirectoryPath(const std::string& path);

private:
    LinuxPlatformInfoProvider();

    mutable std::mutex resourceMutex_;
    std::string resourceDirectory_;
};

} // namespace zentrova
