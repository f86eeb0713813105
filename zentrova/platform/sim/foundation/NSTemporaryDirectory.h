#pragma once

#include <string>

namespace zentrova::sim {

// The application's temporary directory, ending in "/".
//
// Assumed platform behaviour: a directory private to the application that the same process
// always gets back. Here: one directory of mode 0700 made for the process on the first call
// (FileSystem::createPrivateTemporaryDirectory, under $TMPDIR or /tmp) and answered on every later
// call; "" when none could be made. It is left in place at exit, since recordings may sit in it.
std::string NSTemporaryDirectory();

} // namespace zentrova::sim
