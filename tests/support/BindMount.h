#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zentrova::test {

// A folder shown at a second place by a bind mount, undone when the object goes. The two paths
// have no text in common, but the system resolves them to one folder. Mounting needs root (or a
// namespace that allows it): isMounted() says whether it happened, failure() why not.
class BindMount {
public:
    BindMount(const std::string& folder, const std::string& at) : at_(at) {
        if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounted_ = true;
        else
            failure_ = std::strerror(errno);
    }
    ~BindMount() {
        if (mounted_)
            (void)::umount2(at_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool isMounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

private:
    std::string at_;
    bool mounted_ = false;
    std::string failure_;
};

} // namespace zentrova::test
