#include <zentrova/core/Timestamp.h>

#include <chrono>
#include <ctime>

namespace zentrova::time {

namespace {

constexpr size_t kIsoLength = 20;

int64_t wallMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void putTwoDigits(char* at, int value) {
    at[0] = static_cast<char>('0' + (value / 10) % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

} // namespace

int64_t Timestamp::now() {
    return wallMilliseconds();
}

int64_t Timestamp::steadyNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Timestamp::toISO8601(int64_t milliseconds) {
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm fields{};
    if (gmtime_r(&seconds, &fields) == nullptr)
        return {};
    // Room for a year of any width a 64-bit millisecond count can reach.
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return std::string(text, length);
}

std::string Timestamp::nowISO8601() {
    return toISO8601(wallMilliseconds());
}

size_t Timestamp::nowISO8601(char* buffer, size_t size) {
    if (buffer == nullptr || size < kIsoLength + 1)
        return 0;
    const std::time_t seconds = static_cast<std::time_t>(wallMilliseconds() / 1000);
    std::tm fields{};
    if (gmtime_r(&seconds, &fields) == nullptr)
        return 0;

    // Digits by arithmetic: strftime may consult the locale, which is not ours to touch here.
    const int year = fields.tm_year + 1900;
    putTwoDigits(buffer, year / 100);
    putTwoDigits(buffer + 2, year % 100);
    buffer[4] = '-';
    putTwoDigits(buffer + 5, fields.tm_mon + 1);
    buffer[7] = '-';
    putTwoDigits(buffer + 8, fields.tm_mday);
    buffer[10] = 'T';
    putTwoDigits(buffer + 11, fields.tm_hour);
    buffer[13] = ':';
    putTwoDigits(buffer + 14, fields.tm_min);
    buffer[16] = ':';
    putTwoDigits(buffer + 17, fields.tm_sec);
    buffer[19] = 'Z';
    buffer[20] = '\0';
    return kIsoLength;
}

} // namespace zentrova::time
