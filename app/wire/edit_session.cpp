/*
 * Keeps the in-memory records of preset editing: the session, the undo history and the question
 * before leaving. The caller passes in the draft and the time, and applies the returned steps and
 * answers itself.
 */
#include "app/wire/edit_session.h"

namespace korvel::app {

std::optional<EditSession> EditSession::start(bool editorOpen, const std::optional<Preset>& draft) {
    if (!editorOpen || !draft) return std::nullopt;
    return EditSession{*draft, {}, {}, draft->id};
}

void EditSession::forked(const std::string& newId) {
    created.insert(newId);
    plays = newId;
}

void EditSession::willChange(const Preset& preset) {
    if (preset.builtin || before.contains(preset.id) || created.contains(preset.id)) return;
    before.emplace(preset.id, preset);
}

bool UndoHistory::record(Kind kind, UndoStep before, bool grouped, bool builtin, Clock::time_point now) {
    bool joins = grouped && !builtin && lastGrouped_ && now - *lastGrouped_ <= groupWindow;
    // A joined edit moves the time on too, so the window slides: grouped edits at 0, 500 and 1000
    // ms share one step. An ungrouped edit resets it, so the next grouped one starts a new step.
    lastGrouped_ = grouped ? std::optional(now) : std::nullopt;
    if (joins) return false;
    auto& steps = undo_[index(kind)];
    steps.push_back(std::move(before));
    while (steps.size() > limit) steps.pop_front();
    redo_[index(kind)].clear();
    return true;
}

// Undo and redo are this one move with the stacks swapped. With steps A, B and draft C, undo
// returns B, leaves A and puts C on the redo stack; redo from draft B then returns C and puts B
// back.
std::optional<UndoStep> UndoHistory::move(std::deque<UndoStep>& from, std::deque<UndoStep>& to,
                                          const Preset& current) {
    if (from.empty()) return std::nullopt;
    UndoStep step = std::move(from.back());
    from.pop_back();
    to.push_back({current, step.copy});
    return step;
}

std::optional<UndoStep> UndoHistory::undo(Kind kind, const Preset& current) {
    return move(undo_[index(kind)], redo_[index(kind)], current);
}

std::optional<UndoStep> UndoHistory::redo(Kind kind, const Preset& current) {
    return move(redo_[index(kind)], undo_[index(kind)], current);
}

void UndoHistory::clear() {
    for (auto& s : undo_) s.clear();
    for (auto& s : redo_) s.clear();
    lastGrouped_.reset();
}

void LeaveGate::request(bool sessionBusy, bool unsaved, std::string draftName, std::int64_t run, After after) {
    if (sessionBusy || question_) {
        after(false);
        return;
    }
    if (!unsaved) {
        after(true);
        return;
    }
    askedRun_ = run;
    question_ = LeaveQuestion{std::move(draftName)};
    after_ = std::move(after);
}

std::optional<LeaveGate::Taken> LeaveGate::answer(LeaveAnswer answer) {
    if (!question_ || !after_) return std::nullopt;
    // The gate is emptied before the continuation runs, so one that makes a new request at once
    // isn't refused because of the old question.
    After after = std::move(after_);
    after_ = nullptr;
    question_.reset();
    if (answer == LeaveAnswer::cancel) {
        after(false);
        return Taken{answer, askedRun_, nullptr};
    }
    return Taken{answer, askedRun_, std::move(after)};
}

std::string_view sentence(EditFailure failure, bool storedShown) {
    if (failure == EditFailure::discard) return rawValue(AppText::goBackFailed);
    return rawValue(storedShown ? AppText::saveFailedReverted : AppText::saveFailedKept);
}

}  // namespace korvel::app
