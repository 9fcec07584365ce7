// The editing domain: the leave question, asked once while unsaved edits would be left
// behind, and its one answer.
#include "app/store/domains/editing_domain.h"

#include <memory>

#include "app/store/domains/presets_domain.h"

namespace korvel::app {

EditingDomain::EditingDomain(StoreShared& shared, PresetsDomain& presets, Around around)
    : shared_(shared), presets_(presets), around_(std::move(around)) {}

void EditingDomain::leave(std::function<void()> then, std::function<void()> cancelled) {
    auto run = [](const std::function<void()>& step) {
        if (step) step();
    };
    if (sessionBusy.peek()) return run(cancelled);
    if (!around_.hasChanges()) return run(then);
    // Only one question is ever pending; a second request to leave is refused at once.
    if (leaveQuestion.peek()) return run(cancelled);
    around_.releaseCompare();
    askedRun = sessionStarts;
    leaveQuestion.set(LeaveQuestion{presets_.draft.peek() ? presets_.draft.peek()->name : std::string()});
    afterAnswer = [then = std::move(then), cancelled = std::move(cancelled)](bool go) {
        if (go) {
            if (then) then();
        } else if (cancelled) {
            cancelled();
        }
    };
}

Task<bool> EditingDomain::mayLeave() {
    if (!around_.hasChanges() && !sessionBusy.peek()) co_return true;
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

void EditingDomain::answerLeave(LeaveAnswer answer) {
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
    auto settle = [](EditingDomain* editing, std::function<Task<bool>()> step,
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
        editing->leaveQuestion.set(std::nullopt);
        next(done);
    };
    shared_.start(settle(this, step, std::move(next)));
}

}  // namespace korvel::app
