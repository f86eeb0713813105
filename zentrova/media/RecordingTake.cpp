/*
 * Holds what became of one recording, as a state with its details, under one mutex. Each move sets
 * the state and its details in a single lock, so no reader sees half a move, but two getter calls
 * are two locks and a move can fall between them. No move checks the state it leaves: the order is
 * the caller's to keep.
 */
#include <zentrova/media/RecordingTake.h>

#include <utility>

namespace zentrova {

RecordingTake::RecordingTake(RecorderNode* recorder, std::string name) : name_(std::move(name)), recorder_(recorder) {}

RecordingTake::State RecordingTake::getState() const {
    const std::lock_guard<std::mutex> locked(mutex_);
    return state_;
}

RecorderNode* RecordingTake::getRecorder() const {
    const std::lock_guard<std::mutex> locked(mutex_);
    return recorder_;
}

// A copy, since a reference would be read after the lock is released.
std::string RecordingTake::getTarget() const {
    const std::lock_guard<std::mutex> locked(mutex_);
    return target_;
}

std::optional<filesystem::KeptRecording> RecordingTake::getKept() const {
    const std::lock_guard<std::mutex> locked(mutex_);
    return kept_;
}

std::string RecordingTake::getLeftAt() const {
    const std::lock_guard<std::mutex> locked(mutex_);
    return leftAt_;
}

std::string RecordingTake::getWhyUnsaved() const {
    const std::lock_guard<std::mutex> locked(mutex_);
    return whyUnsaved_;
}

std::string RecordingTake::getLength() const {
    const std::lock_guard<std::mutex> locked(mutex_);
    return length_;
}

void RecordingTake::ended(const std::string& length) {
    const std::lock_guard<std::mutex> locked(mutex_);
    state_ = State::Unsaved;
    length_ = length;
}

void RecordingTake::saved() {
    const std::lock_guard<std::mutex> locked(mutex_);
    // target_ stays set: RecordingTakes compares it to find the take already saved in a file.
    state_ = State::Saved;
}

void RecordingTake::kept(filesystem::KeptRecording where, const std::string& whyUnsaved) {
    const std::lock_guard<std::mutex> locked(mutex_);
    state_ = State::Kept;
    target_.clear();
    kept_ = std::move(where);
    whyUnsaved_ = whyUnsaved;
}

void RecordingTake::left(const std::string& temporaryPath, const std::string& whyUnsaved) {
    const std::lock_guard<std::mutex> locked(mutex_);
    state_ = State::Left;
    // With no target, RecordingTakes::claim passes over this take.
    target_.clear();
    leftAt_ = temporaryPath;
    whyUnsaved_ = whyUnsaved;
}

void RecordingTake::forgetRecorder() {
    const std::lock_guard<std::mutex> locked(mutex_);
    // RecordingTakes::claim also skips a take without a recorder, whatever its target.
    recorder_ = nullptr;
}

void RecordingTake::setTarget(const std::string& path) {
    const std::lock_guard<std::mutex> locked(mutex_);
    target_ = path;
}

} // namespace zentrova
