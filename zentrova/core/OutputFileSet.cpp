#include <zentrova/core/OutputFileSet.h>

#include <zentrova/core/OutputFile.h>

#include <utility>

namespace zentrova::filesystem {

void OutputFileSet::add(OutputFile& file, std::string path) {
    members_.push_back({&file, std::move(path)});
}

bool OutputFileSet::placedAny() const {
    for (const Member& member : members_)
        if (member.file->wasPlaced())
            return true;
    return false;
}

bool OutputFileSet::commit(const StopCheck& stopAsked) {
    failure_.clear();
    stopped_ = false;
    // Every file whole and on the disk before any takes its name: what fails now leaves every
    // name as it was.
    const Member* unsealed = nullptr;
    for (const Member& member : members_)
        if (!member.file->seal()) {
            unsealed = &member;
            break;
        }
    if (unsealed != nullptr) {
        for (const Member& member : members_)
            member.file->discard();
        fail(*unsealed);
        return false;
    }
    // Asked once: a stop that comes during the renames could only leave some names replaced and
    // others not, which is worse than finishing them. Nothing to put in place, nothing to stop.
    if (!members_.empty() && stopAsked && stopAsked()) {
        stopped_ = true;
        for (const Member& member : members_) {
            member.file->fail("stopped before it was put in place");
            member.file->discard();
        }
        failure_ = "stopped before it was put in place";
        return false;
    }
    const Member* unplaced = nullptr;
    for (const Member& member : members_) {
        if (unplaced != nullptr)
            member.file->discard();
        else if (!member.file->place())
            unplaced = &member;
    }
    for (const Member& member : members_)
        if (member.file->wasPlaced() && !member.file->syncFolder() && unplaced == nullptr)
            unplaced = &member;
    if (unplaced == nullptr)
        return true;
    fail(*unplaced);
    return false;
}

void OutputFileSet::fail(const Member& member) {
    failure_ = member.path + ": " + member.file->failure();
    if (members_.size() == 1)
        return;
    std::string placed;
    std::string kept;
    for (const Member& each : members_) {
        std::string& list = each.file->wasPlaced() ? placed : kept;
        list += (list.empty() ? "" : ", ") + each.path;
    }
    if (placed.empty()) {
        failure_ += "; none of the files was put in place";
        return;
    }
    failure_ += "; put in place: " + placed;
    if (!kept.empty())
        failure_ += "; not put in place: " + kept;
}

} // namespace zentrova::filesystem
