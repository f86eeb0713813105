#pragma once

#include <string>
#include <vector>

namespace zentrova::host {

// What the system will say of an output path only when the finished file is put in place, asked
// before the first block, so that a run that could not keep its file is refused at once (a usage
// error) rather than after the whole render or play. False with `error` naming the path and the
// system's reason:
// - a name longer than its folder's file system takes;
// - a path the system refuses to resolve (a link loop, a folder that cannot be searched, a file
//   where a folder should be);
// - an existing file this process may not write (read-only, or another user's), or one in a
//   sticky folder that belongs to another user, which only its owner may replace.
bool checkOutputCanBeReplaced(const std::string& path, std::string& error);

// What can be known of an output file's place before the first block, for `render` and `play`
// alike: a name and a path no longer than the system takes, nothing but a regular file at the name
// (checkOutputPath), and a folder that exists and takes a new file (tried for real). False with
// `error` naming the file and what is wrong.
bool checkOutputCanBeMade(const std::string& path, std::string& error);

// Outputs that resolve to one file (the same name twice, "./x.wav" and "x.wav", a link and its
// file, a dangling link and the name it leads to, two hard links): each would replace the other's
// take. False with `error` naming both.
bool checkOutputsAreDistinct(const std::vector<std::string>& paths, std::string& error);

// An output that is one of the run's input files (by any name: a hard link, "./x.wav", a link):
// the run would replace the file it is still reading, and the user's only copy of it with what
// was made from it. False with `error` naming both.
bool checkOutputIsNoInput(const std::string& path, const std::vector<std::string>& inputs, std::string& error);

} // namespace zentrova::host
