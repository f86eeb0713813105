/*
 * Formats a message, puts a local-time, process and thread prefix before it and sends the line
 * straight to the standard error descriptor. The line is complete in memory before output starts,
 * and no stdio buffer or state is shared between calls.
 */
#include <zentrova/platform/sim/foundation/NSLog.h>

#include <cerrno> // program_invocation_short_name (GNU)
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>


namespace zentrova::sim {

void NSLog(const char* format, ...) {
    if (format == nullptr)
        return;
    std::va_list arguments;
    va_start(arguments, format);
    // The first vsnprintf only measures, but it uses up its argument list, so it gets a copy and
    // the original remains for the real formatting.
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size passed includes the terminator, which lands on the string's own closing null. If
    // formatting fails, the length is negative and the line carries only the prefix.
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, format, arguments);
    va_end(arguments);

    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part below a second: 5042 ms gives 42, printed as "042".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The _r form fills the caller's struct; localtime would share one static result between
    // threads.
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d:%ld] ", stamp, static_cast<int>(millis),
                  program_invocation_short_name, static_cast<int>(::getpid()),
                  static_cast<long>(::syscall(SYS_gettid)));

    std::string line = prefix + message;
    // A message that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n')
        line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        // An interrupted write is repeated, and a short one continues at the first unsent byte.
        // Any other error drops the rest of the line silently.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace zentrova::sim
