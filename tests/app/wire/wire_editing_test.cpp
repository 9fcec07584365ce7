// The records of editing: aimed edits, the session, the undo history, the leave question
// and the first-outcome race of a bounded step.
#include <chrono>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/wire/edit_session.h"
#include "app/wire/first_outcome.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// Drives the editing records directly, with no daemon: edit targets, the session's first states,
// the undo stacks and the leave question take plain calls and hand-made times. The second half
// runs coroutines on a VirtualExecutor, whose clock moves only when a test advances it, to see
// which of a step, its time limit and its cancelled caller ends the wait. The gain given to this
// helper serves as a marker that tells one state of a preset from another.
Preset preset(std::string id, double gain = 0, bool builtin = false, Kind kind = Kind::parametric) {
    Preset p;
    p.id = std::move(id);
    p.name = p.id;
    p.kind = kind;
    p.builtin = builtin;
    p.global = gain;
    return p;
}

}  // namespace

TEST(WireEditing, AnAimedEditAppliesOnlyToItsDraftAndRun) {
    // Both the preset id and the run number have to match. Each line below changes one of them, or
    // has no draft at all.
    EditTarget target{"a", 3};
    EXPECT_TRUE(target.current(preset("a"), 3));
    EXPECT_FALSE(target.current(preset("b"), 3));  // the user switched presets
    EXPECT_FALSE(target.current(preset("a"), 4));  // the editor was closed and opened again
    EXPECT_FALSE(target.current(std::nullopt, 3));
}

TEST(WireEditing, ASessionKeepsTheFirstStateOfWhatItChanged) {
    // A session needs both the true flag and a preset; lacking either, start gives nothing.
    EXPECT_FALSE(EditSession::start(false, preset("a")));
    EXPECT_FALSE(EditSession::start(true, std::nullopt));
    EditSession session = *EditSession::start(true, preset("a", 1));
    EXPECT_EQ(session.plays, "a");

    session.willChange(preset("a", 1));
    session.willChange(preset("a", 2));
    EXPECT_EQ(session.before.at("a").global, 1);  // the first pre-session state stays

    session.willChange(preset("rock", 0, true));  // a built-in is never entered
    // Marks the copy as created and makes it the one that plays. It has to come before willChange
    // for that id, or the copy would be recorded as a state from before the session.
    session.forked("rock-copy");
    session.willChange(preset("rock-copy"));  // born in the session
    EXPECT_FALSE(session.before.contains("rock"));
    EXPECT_FALSE(session.before.contains("rock-copy"));
    EXPECT_TRUE(session.created.contains("rock-copy"));
    EXPECT_EQ(session.plays, "rock-copy");
}

TEST(WireEditing, TheUndoHistoryGroupsGesturesAndKeepsAHundredSteps) {
    using Clock = UndoHistory::Clock;
    // Times are passed in, so the test sets the gaps between changes without sleeping.
    Clock::time_point t{};
    UndoHistory history;
    // A drag whose changes come 0.5 s apart is one step; 0.7 s apart, one step each.
    for (int i = 0; i < 4; ++i) history.record(Kind::parametric, {preset("a", i)}, true, false, t + i * 500ms);
    // The last change comes 1.5 s after the first, yet all four share one step: the window is
    // measured from the previous change, not from the start of the drag.
    EXPECT_EQ(history.undoSteps(Kind::parametric).size(), 1u);
    history.clear();
    for (int i = 0; i < 4; ++i) history.record(Kind::parametric, {preset("a", i)}, true, false, t + i * 700ms);
    EXPECT_EQ(history.undoSteps(Kind::parametric).size(), 4u);
    history.clear();
    // An ungrouped edit closes the window; a built-in always pushes.
    history.record(Kind::parametric, {preset("a", 0)}, true, false, t);
    history.record(Kind::parametric, {preset("a", 1)}, false, false, t + 100ms);
    // A groupable edit only 100 ms after the last, but the ungrouped one before it closed the
    // window, so it pushes a step. With the first edit, the ungrouped one and the built-in, that
    // makes 4.
    history.record(Kind::parametric, {preset("a", 2)}, true, false, t + 200ms);
    history.record(Kind::parametric, {preset("r", 3, true)}, true, true, t + 300ms);
    EXPECT_EQ(history.undoSteps(Kind::parametric).size(), 4u);
    history.clear();

    // Records gains 0 to 100 at one instant; only the false grouping flag keeps them apart. The
    // 101st step pushes out gain 0, so the front is then 1.
    for (int i = 0; i < 101; ++i) history.record(Kind::graphic, {preset("g", i)}, false, false, t);
    EXPECT_EQ(history.undoSteps(Kind::graphic).size(), 100u);
    EXPECT_EQ(history.undoSteps(Kind::graphic).front().preset.global, 1);  // the oldest went
    EXPECT_TRUE(history.undoSteps(Kind::parametric).empty());              // one history per kind

    // The present state isn't in the history, so undo is handed it. Undo returns the newest step,
    // gain 100, and puts this one, 101, on the redo stack; redo trades them back.
    Preset now = preset("g", 101);
    auto undone = history.undo(Kind::graphic, now);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->preset.global, 100);
    EXPECT_EQ(history.redoSteps(Kind::graphic).back().preset, now);
    auto redone = history.redo(Kind::graphic, undone->preset);
    EXPECT_EQ(redone->preset, now);
    // A new edit empties the redo stack of its kind.
    history.undo(Kind::graphic, now);
    // The undo just before put a step on the redo stack, so there is something for this edit to
    // clear.
    history.record(Kind::graphic, {now}, false, false, t);
    EXPECT_FALSE(history.canRedo(Kind::graphic));
    EXPECT_FALSE(history.undo(Kind::parametric, now));
}

TEST(WireEditing, TheUndoStepOfABuiltInCarriesItsCopy) {
    UndoHistory history;
    // The step holds the built-in as it was together with the id of the copy made from it. Undo
    // must pass that id on to the redo step, although the state handed to it is the copy itself.
    history.record(Kind::parametric, {preset("rock", 0, true), "rock-copy"}, false, true, {});
    auto step = history.undo(Kind::parametric, preset("rock-copy", 2));
    EXPECT_EQ(step->copy, "rock-copy");
    EXPECT_EQ(history.redoSteps(Kind::parametric).back().copy, "rock-copy");
}

TEST(WireEditing, TheLeaveQuestionIsAskedOnceAndAnsweredOnce) {
    LeaveGate gate;
    std::vector<bool> calls;
    auto after = [&](bool ok) { calls.push_back(ok); };

    gate.request(false, false, "A", 1, after);
    EXPECT_EQ(calls, std::vector<bool>{true});  // nothing unsaved: go on
    // Both flags are set, and the first wins: the request is turned down at once and no question
    // comes up.
    gate.request(true, true, "A", 1, after);
    EXPECT_EQ(calls.back(), false);  // a save or discard runs
    calls.clear();

    gate.request(false, true, "Warm", 7, after);
    EXPECT_EQ(gate.question(), LeaveQuestion{"Warm"});
    // The newcomer gets false straight away, while the first request's callback stays pending and
    // its name and run are kept.
    gate.request(false, true, "Other", 8, after);  // a second request while asking
    EXPECT_EQ(calls, std::vector<bool>{false});
    EXPECT_EQ(gate.question(), LeaveQuestion{"Warm"});
    EXPECT_EQ(gate.askedRun(), 7);

    // For save, the gate returns the callback uncalled. The caller runs it with the outcome once
    // it is known, as happens a few lines below.
    auto taken = gate.answer(LeaveAnswer::save);
    ASSERT_TRUE(taken && taken->after);
    EXPECT_EQ(taken->askedRun, 7);
    EXPECT_FALSE(gate.question());
    EXPECT_FALSE(gate.answer(LeaveAnswer::discard));  // answered already
    taken->after(true);
    EXPECT_EQ(calls.back(), true);

    gate.request(false, true, "Warm", 9, after);
    // Cancel works the other way: the gate calls the callback with false itself and returns none,
    // so it can't run twice. The last recorded call was true, so the false is new.
    taken = gate.answer(LeaveAnswer::cancel);
    EXPECT_EQ(calls.back(), false);
    EXPECT_FALSE(taken->after);

    // For a failed save the flag chooses between two sentences: changes rolled back, or still
    // there.
    EXPECT_EQ(sentence(EditFailure::save, true), "Couldn't save your last change. The preset is back to what was stored.");
    EXPECT_EQ(sentence(EditFailure::save, false), "Couldn't save. Your changes are still here.");
    EXPECT_EQ(sentence(EditFailure::discard, true), "Couldn't go back. Your changes are still here.");
}

namespace {

struct Ended {
    bool done = false;
    std::string outcome;  // "ok", "timed out", "cancelled" or the error
};

// Turns each way a task can end into a word the test can compare. The record is held by reference
// and must outlive the coroutine.
Task<void> await(Task<void> task, Ended& ended) {
    try {
        co_await std::move(task);
        ended.outcome = "ok";
    } catch (const TimedOut&) {
        ended.outcome = "timed out";
    } catch (const Cancelled&) {
        ended.outcome = "cancelled";
    } catch (const std::exception& e) {
        ended.outcome = e.what();
    }
    // Set last, so whoever sees done also finds the outcome filled in.
    ended.done = true;
}

// A step that takes `span` of the executor's time and then ends as told; it notes when
// it was cancelled.
Task<void> step(Executor::Duration span, bool fails, bool* cancelled) {
    try {
        co_await sleep(span);
    } catch (const Cancelled&) {
        *cancelled = true;
        // Passed on after being noted, so the step ends as cancelled and doesn't go on to the
        // failure below.
        throw;
    }
    if (fails) throw std::runtime_error("the daemon refused");
}

}  // namespace

TEST(WireFirstOutcome, TheFirstReportReleasesTheCallerOnce) {
    struct Case {
        const char* name;
        Executor::Duration takes;
        bool fails;
        const char* outcome;
        Executor::Duration at;  // when the caller is released
        bool stepCancelled;
    };
    // The release time is the shorter of the step's length and the 3 s limit: 1 s, 2 s and, for
    // the 10 s step, 3 s. Only there is the step cancelled.
    const Case cases[] = {
        {"ends before the limit", 1s, false, "ok", 1s, false},
        {"fails before the limit", 2s, true, "the daemon refused", 2s, false},
        {"outlasts the limit", 10s, false, "timed out", 3s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualExecutor main;
        Ended ended;
        bool cancelled = false;
        Task<void> bounding = bounded([&] { return step(c.takes, c.fails, &cancelled); }, 3s);
        spawn(main, await(std::move(bounding), ended));
        // Starts the task before the clock moves, so its waits count from zero.
        main.runUntilIdle();
        // Stops 1 ms short and then takes that last millisecond, which pins the release to the
        // exact moment: still waiting at 2.999 s, done at 3 s in the third case.
        main.advance(c.at - 1ms);
        EXPECT_FALSE(ended.done);
        main.advance(1ms);
        EXPECT_TRUE(ended.done);
        EXPECT_EQ(ended.outcome, c.outcome);
        main.advance(20s);  // later reports are dropped, and no timer is left behind
        EXPECT_EQ(ended.outcome, c.outcome);
        EXPECT_EQ(cancelled, c.stepCancelled);
        EXPECT_EQ(main.timers(), 0u);
    }
}

TEST(WireFirstOutcome, ACancelledCallerIsReleasedAtOnceAndStopsTheStep) {
    VirtualExecutor main;
    Ended ended;
    bool cancelled = false;
    // The step lasts an hour and the limit is 3 s, so at 1 s only the cancel can release the
    // caller.
    Job caller = spawn(main, await(bounded([&] { return step(std::chrono::hours(1), false, &cancelled); }, 3s), ended));
    main.runUntilIdle();
    main.advance(1s);
    caller.cancel();
    main.runUntilIdle();
    EXPECT_TRUE(ended.done);
    EXPECT_EQ(ended.outcome, "cancelled");
    EXPECT_TRUE(cancelled);
    // Moves on to 6 s, past the limit, to show that a late timeout doesn't replace "cancelled".
    main.advance(5s);
    EXPECT_EQ(ended.outcome, "cancelled");
    EXPECT_EQ(main.timers(), 0u);
}

TEST(WireFirstOutcome, EndAfterTheFirstHasNoEffect) {
    VirtualExecutor main;
    Ended ended;
    auto holder = std::make_shared<FirstOutcome>();
    // The holder comes in as a parameter, so the coroutine's own frame keeps a share of it while
    // it waits.
    auto wait = [](std::shared_ptr<FirstOutcome> h) -> Task<void> {
        Async<void> waiting([h](Completion<void> c, Executor&) {
            h->done = c;
            return std::function<void()>();
        });
        co_await waiting;
    };
    spawn(main, await(wait(holder), ended));
    // Lets the wait begin and store its completion in the holder; the calls to end below need it
    // there.
    main.runUntilIdle();
    // Three different endings in a row, the last a success. The outcome shows which one counted,
    // and the empty completion shows it was given up after use.
    holder->end(std::make_exception_ptr(TimedOut()));
    holder->end(std::make_exception_ptr(Cancelled()));
    holder->end();
    main.runUntilIdle();
    EXPECT_EQ(ended.outcome, "timed out");
    EXPECT_FALSE(holder->done);
}
