#pragma once
// The store's records of preset editing: where an edit is aimed, the open edit session,
// the undo and redo history, the question before leaving unsaved edits and a failed
// save or discard. None crosses the wire or is stored.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/wire/preset.h"

namespace korvel::app {

// Where an edit is aimed: the draft's id and the session run (the store's count of
// session starts) at the time. An aimed edit applies only while both still hold.
struct EditTarget {
    std::string id;
    std::int64_t run = 0;
    bool operator==(const EditTarget&) const = default;

    bool current(const std::optional<Preset>& draft, std::int64_t sessionStarts) const {
        return draft && draft->id == id && sessionStarts == run;
    }
};

struct EditSession {
    Preset opened;                         // the draft when the session started
    std::set<std::string> created;         // presets born in the session
    std::map<std::string, Preset> before;  // each changed preset before its first change
    std::string plays;                     // the preset the session's edits apply to
    bool operator==(const EditSession&) const = default;

    // The session that starts now: one for the draft while the editor is open, else none.
    static std::optional<EditSession> start(bool editorOpen, const std::optional<Preset>& draft);
    // The session's preset was forked into a new one (a built-in into its edited copy).
    void forked(const std::string& newId);
    // `preset` is about to change: keeps its first pre-session state, unless it is
    // built-in or was born in the session.
    void willChange(const Preset& preset);
};

struct UndoStep {
    Preset preset;  // the draft before the recorded edit (on the redo stack: before the undo)
    // The edited copy that already existed when the step was recorded on a built-in.
    std::optional<std::string> copy;
    bool operator==(const UndoStep&) const = default;
};

// One undo and one redo stack per kind, newest last.
class UndoHistory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t limit = 100;
    static constexpr Clock::duration groupWindow = std::chrono::milliseconds(600);

    // An edit of the draft (of `kind`; `builtin` when the draft is a built-in) whose
    // state before it is `before`. A grouped edit (one continuous gesture) of a preset
    // that is not built-in shares the step of the grouped edit less than 0.6 s before it.
    // Answers whether a step was pushed.
    bool record(Kind kind, UndoStep before, bool grouped, bool builtin, Clock::time_point now);
    // Pops the newest step of `kind`'s undo stack, pushing the current draft (with the
    // popped step's copy) onto its redo stack. None when there is nothing to undo.
    std::optional<UndoStep> undo(Kind kind, const Preset& current);
    std::optional<UndoStep> redo(Kind kind, const Preset& current);

    const std::deque<UndoStep>& undoSteps(Kind kind) const { return undo_[index(kind)]; }
    const std::deque<UndoStep>& redoSteps(Kind kind) const { return redo_[index(kind)]; }
    bool canUndo(Kind kind) const { return !undoSteps(kind).empty(); }
    bool canRedo(Kind kind) const { return !redoSteps(kind).empty(); }
    void clear();

private:
    static std::size_t index(Kind kind) { return kind == Kind::parametric ? 0 : 1; }
    static std::optional<UndoStep> move(std::deque<UndoStep>& from, std::deque<UndoStep>& to, const Preset& current);
    std::deque<UndoStep> undo_[2];
    std::deque<UndoStep> redo_[2];
    std::optional<Clock::time_point> lastGrouped_;
};

// The question before an action leaves unsaved edits behind.
struct LeaveQuestion {
    std::string name;  // the draft's name, empty without a draft
    bool operator==(const LeaveQuestion&) const = default;
};

enum class LeaveAnswer { save, discard, cancel };

// The question's life: at most one shown, its continuation called once.
class LeaveGate {
public:
    using After = std::function<void(bool)>;

    // Asks before leaving. Refused (false to `after` at once) while a save or discard of
    // the session runs or a question is shown; goes on (true at once) without unsaved
    // changes; otherwise shows the question for run `run` and keeps `after`.
    void request(bool sessionBusy, bool unsaved, std::string draftName, std::int64_t run, After after);

    // The answer, taken once: the run asked about and the continuation; the question is
    // removed. None unless a question is shown with a continuation waiting. For `cancel`
    // the continuation has been called with false already.
    struct Taken {
        LeaveAnswer answer;
        std::int64_t askedRun;
        After after;  // empty for cancel
    };
    std::optional<Taken> answer(LeaveAnswer answer);

    const std::optional<LeaveQuestion>& question() const { return question_; }
    std::int64_t askedRun() const { return askedRun_; }

private:
    std::optional<LeaveQuestion> question_;
    std::int64_t askedRun_ = 0;
    After after_;
};

enum class EditFailure { save, discard };

// The sentence shown for a failure; `storedShown` when what is on screen equals the stored
// preset the daemon confirmed.
std::string_view sentence(EditFailure failure, bool storedShown);

}  // namespace korvel::app
