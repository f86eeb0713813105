#pragma once

#include <zentrova/platform/apple/audio/StateChange.h>

#include <utility>

namespace zentrova {

// Builds the change list of two snapshots of one kind, one field at a time in the order the
// fields are named: every field when there is no old snapshot, otherwise those whose values are
// not the same (StateChange::same). The session and engine snapshots both compare through it, so
// the rule for what counts as a change lives here once.
//
//     return StateComparison(oldState, newState).field("isRunning", &AudioEngineState::isRunning).changes();
template <typename Snapshot>
class StateComparison {
public:
    StateComparison(const Snapshot* oldState, const Snapshot& newState) : old_(oldState), new_(newState) {}

    template <typename Value>
    StateComparison& field(const char* name, Value Snapshot::*member) {
        StateValue now = new_.*member;
        if (old_ == nullptr) {
            changes_.push_back(StateChange{name, std::nullopt, std::move(now)});
            return *this;
        }
        StateValue before = old_->*member;
        if (!StateChange::same(before, now))
            changes_.push_back(StateChange{name, std::move(before), std::move(now)});
        return *this;
    }

    StateChanges changes() { return std::move(changes_); }

private:
    const Snapshot* old_;
    const Snapshot& new_;
    StateChanges changes_;
};

} // namespace zentrova
