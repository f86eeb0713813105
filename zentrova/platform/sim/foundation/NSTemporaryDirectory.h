#pragma once

#include <string>

namespace zentrova::sim {

// The application's temporary directory, ending in "/".
//
// Assumed platform behaviour: a directory private to the application that the same process
// always gets back. Here: the process's own directory of mode 0700 (ProcessTemporaryDirectory,
// under $TMPDIR or /tmp), made on the first call and answered on every later call; "" when none
// could be made. It goes at a clean exit unless files are left in it.
std::string NSTemporaryDirectory();

} // namespace zentrova::sim
