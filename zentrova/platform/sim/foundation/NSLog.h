#pragma once

namespace zentrova::sim {

// The platform console log: one line on standard error, "<date> <time> <process>[<pid>:<tid>] "
// and the formatted message, written with one write so lines of several threads never interleave.
//
// Assumed platform behaviour: printf conversions; the platform's "%@" (an object's description) is
// written "%s" with the description's UTF-8 text here, so the compiler checks every format.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zentrova::sim
