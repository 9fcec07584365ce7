// The store's rules around a deleted preset and the leave question: what leaves the list
// and the history, the output that loses its correction, and the question's one answer.
#include <algorithm>

#include "app/store/eq_store.h"
#include "app/store/store_rules.h"

namespace korvel::app {

void EQStore::forgetDeleted(const Preset& deleted) {
    const std::string& id = deleted.id;
    if (std::ranges::any_of(presets.peek(), [&](const Preset& p) { return p.id == id; }))
        presets.modify([&](std::vector<Preset>& list) { std::erase_if(list, [&](const Preset& p) { return p.id == id; }); });
    auto refers = [&](const std::map<Kind, std::vector<UndoStep>>& stacks) {
        auto at = stacks.find(deleted.kind);
        return at != stacks.end() &&
               std::ranges::any_of(at->second, [&](const UndoStep& step) { return refersTo(step, id); });
    };
    const auto& last = lastSelected.peek();
    auto lastAt = last.find(deleted.kind);
    const bool lastIsDeleted = lastAt != last.end() && lastAt->second == id;
    if (!refers(undoStacks.peek()) && !refers(redoStacks.peek()) && !lastIsDeleted) return;
    undoStacks.modify([&](auto& stacks) { stacks.erase(deleted.kind); });
    redoStacks.modify([&](auto& stacks) { stacks.erase(deleted.kind); });
    if (lastIsDeleted) lastSelected.modify([&](auto& map) { map.erase(deleted.kind); });
}

std::optional<AppMessage> EQStore::correctionLost() {
    const auto& o = output.peek();
    const auto& d = draft.peek();
    if (!o || !d || !o->correction || *o->correction != d->id) return std::nullopt;
    return AppMessage::filled("%@ has no correction now.", {o->name ? *o->name : localized("This output")});
}

void EQStore::leave(std::function<void()> then, std::function<void()> cancelled) {
    auto run = [](const std::function<void()>& step) {
        if (step) step();
    };
    if (sessionBusy.peek()) return run(cancelled);
    if (!hasChanges()) return run(then);
    // Only one question is ever pending; a second request to leave is refused at once.
    if (leaveQuestion.peek()) return run(cancelled);
    releaseCompare();
    askedRun = sessionStarts;
    leaveQuestion.set(LeaveQuestion{draft.peek() ? draft.peek()->name : std::string()});
    afterAnswer = [then = std::move(then), cancelled = std::move(cancelled)](bool go) {
        if (go) {
            if (then) then();
        } else if (cancelled) {
            cancelled();
        }
    };
}

Task<bool> EQStore::mayLeave() {
    if (!hasChanges() && !sessionBusy.peek()) co_return true;
    // A question dropped without an answer (the editor closed under it) resumes the
    // caller with false, as a cancel would.
    struct Answer {
        explicit Answer(Completion<bool> d) : done(std::move(d)) {}
        Answer(const Answer&) = delete;
        Answer& operator=(const Answer&) = delete;
        ~Answer() { done.resolve(false); }
        Completion<bool> done;
    };
    Async<bool> answered([this](Completion<bool> done, Executor&) {
        auto answer = std::make_shared<Answer>(std::move(done));
        leave([answer] { answer->done.resolve(true); }, [answer] { answer->done.resolve(false); });
        return std::function<void()>();
    });
    co_return co_await answered;
}

void EQStore::answerLeave(LeaveAnswer answer) {
    if (!leaveQuestion.peek() || !afterAnswer) return;
    std::function<void(bool)> next = std::move(afterAnswer);
    afterAnswer = nullptr;
    std::function<Task<bool>()>& step = answer == LeaveAnswer::save ? saveEdits : discardEdits;
    if (answer == LeaveAnswer::cancel || !step) {
        leaveQuestion.set(std::nullopt);
        next(false);
        return;
    }
    // The question stays on screen, without a way on, while the save or discard runs.
    auto settle = [](EQStore* store, std::function<Task<bool>()> step,
                     std::function<void(bool)> next) -> Task<void> {
        bool done = false;
        auto running = step();
        try {
            done = co_await std::move(running);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            done = false;
        }
        store->leaveQuestion.set(std::nullopt);
        next(done);
    };
    start(settle(this, step, std::move(next)));
}

}  // namespace korvel::app
