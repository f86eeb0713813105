#pragma once

// One field of a process's /proc status, in kilobytes: its memory as the kernel counts it.

#include <cstdlib>
#include <fstream>
#include <string>

namespace zentrova::test {

// `process`: a process id, or "self". -1 when the field (or the process) is not there.
inline long processStatusKilobytes(const std::string& process, const std::string& field) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

} // namespace zentrova::test
