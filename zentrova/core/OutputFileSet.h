#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zentrova::filesystem {

class OutputFile;

// The output files of one run (a render's outputs, a play's speaker file, a saved recording, an
// asset written), put in place as one: every file is first pushed to the disk and closed while it
// is still private, then the stop check is asked once, then every file is renamed over its name.
//
// - A failure while the files are still private (a full disk, a failing sync) or a stop asked by
//   then puts none in place: every earlier file under the names stays as it was.
// - Past the stop check the renames go on whatever is asked meanwhile. One that fails (a directory
//   put at the name since) ends them: the files placed before it stay, those after it are not put
//   in place, and failure() names both.
//
// The files stay the caller's and must outlive the commit; the set only points at them. One
// thread at a time.
class OutputFileSet {
public:
    // Asked once, between the syncs and the renames: true keeps every file from its name.
    using StopCheck = std::function<bool()>;

    // `path` is how the caller named the file, for failure().
    void add(OutputFile& file, std::string path);

    // True when every file is in place and its folder entry on the disk.
    bool commit(const StopCheck& stopAsked = {});

    // Whether the commit put nothing in place because the stop check asked it to.
    bool wasStopped() const { return stopped_; }
    // Whether any file took its name.
    bool placedAny() const;

    // Why the commit failed, empty while it did not: "stopped before it was put in place", or the
    // path of the first file that failed and the reason, and for a set of more than one file,
    // which files were put in place and which were not ("out/b.wav: Input/output error; put in
    // place: out/a.wav; not put in place: out/b.wav").
    const std::string& failure() const { return failure_; }

private:
    struct Member {
        OutputFile* file;
        std::string path;
    };
    void fail(const Member& member);

    std::vector<Member> members_;
    std::string failure_;
    bool stopped_ = false;
};

} // namespace zentrova::filesystem
