// The first-run flow's model on its own: where it resumes, the walk from the welcome page
// to the end, the capture check's timings under virtual time, the headphone search and
// the sound step's choices.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/onboarding/onboarding.h"
#include "app/support/defaults.h"
#include "tests/app/run_task.h"
#include "tests/app/store/onboarding/scripted_sound_setup.h"

namespace korvel::app {
namespace {
namespace onboarding_test {

using namespace std::chrono_literals;
using State = CaptureCheck::State;
using Step = OnboardingStep;
using testing::run;

// The id doubles as the name, and an unset global or band list leaves the preset at gain 0 with
// nothing in it, which is what the flat cases below start from.
Preset preset(std::string id, double global = 0, std::vector<Band> bands = {}) {
    Preset p;
    p.id = id;
    p.name = id;
    p.global = global;
    p.bands = std::move(bands);
    return p;
}

// The fields are the world the model sees. The closures that make() wires up read them at the
// moment of each call, so a test can change `output`, `tapFails`, `listed` or `search` under a
// running model. `defaults` differs: the model gets the pointer itself, so swapping in another
// store needs a new make().
struct Flow : ::testing::Test {
    // Declared first, so it is destroyed last and outlives the model that was given a reference to
    // it.
    VirtualExecutor main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::vector<std::string> events;
    // The order matters to one test, which takes "mine" as listed[3].
    std::vector<Preset> listed{preset("flat"), preset("graphic-flat"), preset("parametric-warm"), preset("mine")};
    std::optional<Preset> selected;
    std::vector<std::string> selects;
    std::vector<OutputKind> kinds;
    std::optional<OutputProfile> output = OutputProfile{"speakers-1", std::string("Desk Speakers")};
    // Reported to the model as `chosen`; a test raises it during an install to play a user who
    // picked something meanwhile.
    std::int64_t choices = 0;
    int started = 0, finishes = 0;
    bool tapFails = false;  // the engine cannot tap the system's sound
    std::function<Task<bool>(Headphone)> install = [](Headphone) -> Task<bool> { co_return true; };
    std::function<Task<std::vector<Headphone>>(std::string)> search = [](std::string) -> Task<std::vector<Headphone>> {
        co_return std::vector<Headphone>{};
    };
    std::vector<std::string> searched;
    std::shared_ptr<Onboarding> model;
    testing::ScriptedSoundSetup sound;

    // Builds a new model over the present `defaults`, so a second call acts as the next launch:
    // what was stored stays, what the old model held in memory goes. The recorders (`events`,
    // `selects`, `kinds`, `finishes`) are not cleared, so a test that makes several models clears
    // the ones it checks. The flow itself starts only with begin().
    void make() {
        OnboardingSource source;
        source.sound = sound.held();
        sound.script.output = [this] { return output; };
        sound.script.setKind = [this](OutputKind kind) { kinds.push_back(kind); };
        sound.script.search = [this](std::string query) {
            searched.push_back(query);
            // Calls whatever `search` holds now. These are coroutine lambdas, whose captures live
            // in the closure and not in the coroutine, so `search` and `install` may be replaced
            // only when no task of theirs is still running.
            return search(query);
        };
        sound.script.install = [this](Headphone h) { return install(h); };
        sound.script.select = [this](std::string id) {
            // Recorded before the lookup: an id that is not in `listed` still shows up in
            // `selects` but leaves `selected` as it was.
            selects.push_back(id);
            for (const Preset& p : listed)
                if (p.id == id) selected = p;
        };
        sound.script.presets = [this] { return listed; };
        sound.script.selected = [this] { return selected; };
        sound.script.chosen = [this] { return choices; };
        sound.script.tapFailed = [this] { return tapFails; };
        source.capture.start = [this] { ++started; };
        source.notifications = std::make_shared<Notifications>(defaults);
        auto analytics = std::make_shared<Analytics>();
        analytics->capture = [this](const AnalyticsEvent& event) { events.push_back(event.name); };
        source.analytics = analytics;
        model = std::make_shared<Onboarding>(main, defaults, std::move(source));
        model->finish = [this] { ++finishes; };
    }
    std::optional<std::int64_t> stored() const { return defaults->integer("onboardingStep"); }
    // Hears the computer: loud readings for over half a second.
    void hearSound() {
        // Seven readings 100 ms apart span 600 ms from first to last. Six would span exactly the
        // half second the check asks for. The check has to be listening already.
        for (int i = 0; i <= 6; ++i) {
            model->capture->hear(-20);
            main.advance(100ms);
        }
    }
};

// The stored number is the step's place counted from 1, and 8 or more means finished. A stored 1,
// or anything below it, resumes at the capture step and not at the welcome page, which is for a
// launch with no usable number: nothing stored, or text such as "three". Audio is allowed from 3
// on, once the capture step is behind.
TEST_F(Flow, ALaunchResumesAtTheStoredStepAndTheEngineWaitsForTheCaptureCheck) {
    struct Case {
        std::optional<nlohmann::json> stored;
        std::optional<Step> step;
        bool audio;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Step::welcome, false}, {1, Step::capture, false}, {2, Step::capture, false},
        {-5, Step::capture, false},           {3, Step::kind, true},     {7, Step::form, true},
        {8, std::nullopt, true},              {99, std::nullopt, true},  {"three", Step::welcome, false},
    };
    for (const Case& c : cases) {
        // A new store for each case, put in place before make() hands it to the model; otherwise a
        // number from an earlier case could stay behind.
        defaults = std::make_shared<MemoryDefaults>();
        if (c.stored) defaults->set("onboardingStep", *c.stored);
        make();
        model->begin();
        EXPECT_EQ(model->step.peek(), c.step) << (c.stored ? c.stored->dump() : "absent");
        EXPECT_EQ(model->audioAllowed(), c.audio) << (c.stored ? c.stored->dump() : "absent");
    }
}

TEST_F(Flow, AFirstRunWalksFromWelcomeToTheEndAndStoresEachStepBeforeShowingIt) {
    output->kind = OutputKind::speakers;
    make();
    std::vector<std::pair<std::optional<Step>, std::optional<std::int64_t>>> seen;
    // Watching starts before begin() so that the welcome page is seen too. The stored number is
    // read at the moment the step changes: a step shown before it was stored would be recorded
    // with the number before it, for example capture with nothing instead of capture with 2.
    auto watch = model->step.observe([&] { seen.emplace_back(model->step.peek(), stored()); });
    model->begin();
    model->next();  // the welcome page leaves only through "Get started"
    EXPECT_EQ(model->step.peek(), Step::welcome);
    model->getStarted();
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(model->step.peek(), Step::capture);
    // Not heard yet: the capture step holds while the check asks, waits, finds only
    // silence and is refused.
    const auto held = [&](State state) {
        // In a lambda a failed ASSERT leaves only the lambda, so the walk goes on after a wrong
        // state and the later expectations still run.
        ASSERT_EQ(model->capture->state.peek(), state);
        model->next();
        EXPECT_EQ(model->step.peek(), Step::capture);
    };
    held(State::ask);
    model->capture->allow();
    EXPECT_EQ(started, 1);
    held(State::waiting);
    // Passing the time is not enough for this test to rely on; the tick after it is what compares
    // the clock with the start of listening.
    main.advance(CaptureCheck::quietAfter);
    model->capture->tick();
    held(State::quiet);
    tapFails = true;
    // The failure is read afresh on each tick, and it refuses a check that has already gone quiet
    // as well as one still waiting.
    model->capture->tick();
    held(State::refused);
    // Cleared before listening again, since a tick that still found the failure would refuse the
    // new attempt too.
    tapFails = false;
    model->capture->listen();
    hearSound();
    EXPECT_EQ(model->capture->state.peek(), State::heard);
    model->next();
    EXPECT_EQ(model->step.peek(), Step::kind);
    EXPECT_TRUE(model->audioAllowed());
    // Return with nothing highlighted picks the output's own kind.
    model->pickKind(model->kindToConfirm());
    EXPECT_EQ(kinds, std::vector{OutputKind::speakers});
    EXPECT_EQ(defaults->text("onboardingListening"), "speakers");
    EXPECT_EQ(model->soundPath(), Onboarding::SoundPath::shortlistPage);
    model->pickKind(OutputKind::headphones);  // a late repeat: the step moved on
    EXPECT_EQ(kinds.size(), 1u);
    model->play(StarterSound::warm);
    EXPECT_EQ(model->playing(), StarterSound::warm);
    model->soundDone();
    EXPECT_EQ(model->step.peek(), Step::notifications);
    EXPECT_EQ(model->clippingExample(), "Sound is clipping on your speakers");
    model->notificationsNotNow();
    EXPECT_EQ(defaults->boolean("notificationsPostponed"), true);
    EXPECT_EQ(model->step.peek(), Step::account);
    model->accountNotNow();
    EXPECT_EQ(model->step.peek(), std::nullopt);
    EXPECT_EQ(stored(), Onboarding::finishedMark);
    EXPECT_EQ(finishes, 1);
    // A second press after the end must not report the finish again.
    model->accountNotNow();
    EXPECT_EQ(finishes, 1);
    const std::vector<std::pair<std::optional<Step>, std::optional<std::int64_t>>> expected = {
        {Step::welcome, std::nullopt}, {Step::capture, 2}, {Step::kind, 3}, {Step::sound, 4},
        {Step::notifications, 5},      {Step::account, 6}, {std::nullopt, 8}};
    EXPECT_EQ(seen, expected);
    // One report per step, then the end.
    EXPECT_EQ(events, (std::vector<std::string>{"onboarding_step", "onboarding_step", "onboarding_step", "onboarding_step",
                                                "onboarding_step", "onboarding_step", "onboarding_finished"}));
    // The same defaults with 8 stored: the next launch shows no step at all.
    make();
    model->begin();
    EXPECT_EQ(model->step.peek(), std::nullopt);
}

TEST_F(Flow, TheFormEndsOnlyOnceAnEmailWentOutAndNothingIsSendingAndClosingItEnds) {
    defaults->set("onboardingStep", 7);
    make();
    model->begin();
    bool sent = false, sending = false;
    // Set after make(), because they belong to the one model. The models made further down have
    // neither, and closing the window ends the flow there without them.
    model->formSent = [&] { return sent; };
    model->formSending = [&] { return sending; };
    model->done();
    EXPECT_EQ(model->step.peek(), Step::form);
    // An email went out but another is still being sent, so the form holds. accountNotNow() must
    // not end it either: it belongs to the account step, not to this one.
    sent = sending = true;
    model->done();
    model->accountNotNow();
    EXPECT_EQ(model->step.peek(), Step::form);
    sending = false;
    model->done();
    EXPECT_EQ(model->step.peek(), std::nullopt);
    EXPECT_EQ(finishes, 1);
    // Closing the window ends the flow only on the form; elsewhere the next launch resumes.
    finishes = 0;
    // Overwrites the end mark the finished flow left, with which begin() would show no step.
    defaults->set("onboardingStep", 3);
    make();
    model->begin();
    model->windowClosed();
    EXPECT_EQ(stored(), 3);
    EXPECT_EQ(finishes, 0);
    defaults->set("onboardingStep", 7);
    make();
    model->begin();
    model->windowClosed();
    EXPECT_EQ(stored(), 8);
    EXPECT_EQ(finishes, 1);
}

// Time is virtual, so each limit is tried on both sides: 4.9 s and 5 s for going quiet, 2.9 s and
// 3 s for giving up on the test sound.
TEST_F(Flow, TheCaptureCheckHearsAnUnbrokenHalfSecondGoesQuietAndGivesUpOnAnUnheardTestSound) {
    make();
    auto& check = *model->capture;
    // Readings 0.1 s apart, from a fresh listen: the state after them.
    struct Case {
        const char* name;
        std::vector<std::optional<double>> readings;
        State after;
    };
    // A loud stretch counts from its first reading to its last, so six readings make 0.5 s. With a
    // quiet reading at 0.3 s the four after it span only 0.3 s, and the check still waits; with a
    // missing one there, the six from 0.4 s to 0.9 s make the half second. Not a number breaks the
    // stretch the same way. Were the break ignored, the quiet and not-a-number cases would both
    // come out as heard.
    const std::vector<Case> cases = {
        {"-49 dB held", {-49, -49, -49, -49, -49, -49}, State::heard},
        {"exactly -50 dB held", {-50, -50, -50, -50, -50, -50}, State::heard},
        {"-51 dB never", {-51, -51, -51, -51, -51, -51, -51, -51}, State::waiting},
        {"a quiet reading restarts", {-40, -40, -40, -60, -40, -40, -40, -40}, State::waiting},
        {"a missing reading restarts", {-40, -40, -40, std::nullopt, -40, -40, -40, -40, -40, -40}, State::heard},
        {"not a number is not loud", {-40, -40, std::nan(""), -40, -40, -40, -40}, State::waiting},
    };
    for (const Case& c : cases) {
        // Starts each case over, from a heard check as well as a waiting one; the clock is not
        // reset and simply runs on.
        check.listen();
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            // No wait before the first reading, or the time between listening and hearing would
            // blur how long the stretch is.
            if (i > 0) main.advance(100ms);
            check.hear(c.readings[i]);
        }
        EXPECT_EQ(check.state.peek(), c.after) << c.name;
        EXPECT_EQ(check.level.peek().has_value(), c.readings.back().has_value()) << c.name;
    }
    // Silence: quiet at the first tick 5 s on; one test sound of 2 s, refused 3 s later.
    double length = 2;
    int plays = 0;
    OnboardingSource source;
    source.capture.play = [&]() -> std::optional<double> {
        ++plays;
        return length;
    };
    // A check of its own, given nothing but a way to play, so no tap failure can be what refuses
    // it.
    auto quiet = std::make_shared<CaptureCheck>(main, source.capture);
    quiet->listen();
    quiet->playTest();  // only when quiet
    main.advance(4900ms);
    quiet->tick();
    EXPECT_EQ(quiet->state.peek(), State::waiting);
    main.advance(100ms);
    quiet->tick();
    EXPECT_EQ(quiet->state.peek(), State::quiet);
    quiet->playTest();
    quiet->playTest();
    // One play out of three calls: the one made while still waiting was ignored, and so was the
    // repeat while the first sound was playing.
    EXPECT_EQ(plays, 1);
    // The limit runs from playTest(), not from the end of the sound: 2.9 s later the check is
    // still quiet, at 3 s it is refused, 1 s after the 2 s sound is over.
    main.advance(2900ms);
    quiet->tick();
    EXPECT_EQ(quiet->state.peek(), State::quiet);
    main.advance(100ms);
    quiet->tick();
    EXPECT_EQ(quiet->state.peek(), State::refused);
    // Refused for an unheard sound, not for a failing tap; `tapError` tells the two apart.
    EXPECT_FALSE(quiet->tapError.peek());
    // Coming back to the front listens again; elsewhere it changes nothing.
    quiet->becameActive();
    EXPECT_EQ(quiet->state.peek(), State::waiting);
    quiet->becameActive();
    EXPECT_EQ(quiet->state.peek(), State::waiting);
}

TEST_F(Flow, ATapFailureRefusesOnlyAListeningCheckAndTheWatchReopensAnEndedStream) {
    bool tapFailed = false;
    int opened = 0;
    // Two layers of optional: the outer one empty means the stream has ended, the inner one empty
    // means a reading is missing.
    std::vector<std::optional<std::optional<double>>> script = {-30.0, -30.0};
    OnboardingSource source;
    source.capture.tapFailed = [&] { return tapFailed; };
    source.capture.levels = [&]() -> CaptureCheck::LevelStream {
        ++opened;
        // Each opening gets its own copy of the script, shared by the calls that read it. The
        // vector is held by the stream's closure, so the stream must outlive a read that is under
        // way.
        auto left = std::make_shared<std::vector<std::optional<std::optional<double>>>>(script);
        return {[left]() -> Task<std::optional<std::optional<double>>> {
            if (left->empty()) co_return std::nullopt;
            auto next = left->front();
            left->erase(left->begin());
            co_return next;
        }};
    };
    auto check = std::make_shared<CaptureCheck>(main, source.capture);
    // Before anyone has asked to listen, a failing tap changes nothing: the check stays at ask.
    tapFailed = true;
    check->tick();
    EXPECT_EQ(check->state.peek(), State::ask);
    check->listen();
    check->tick();
    EXPECT_EQ(check->state.peek(), State::refused);
    EXPECT_TRUE(check->tapError.peek());
    tapFailed = false;
    check->listen();
    EXPECT_FALSE(check->tapError.peek());
    {
        // The watch runs until the end of this block, where the ScopedJob cancels it.
        ScopedJob watching = check->watch();
        main.runUntilIdle();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(check->level.peek(), std::nullopt);  // the stream ended: no reading
        main.advance(1s);
        EXPECT_EQ(opened, 2);
        main.advance(5s);
        // Quiet in spite of readings at -30 dB: both of an opening come at the same instant, and
        // the stream then ends, so no half second of sound ever builds up.
        EXPECT_EQ(check->state.peek(), State::quiet);  // the clock loop ticks
    }
    main.advance(10s);
    // One opening at the start, one after the first second and five in the next five seconds make
    // 7. A watch still alive would have added more in these ten seconds.
    EXPECT_EQ(opened, 7);  // nothing opens once the watch is cancelled
}

TEST_F(Flow, TheSearchTrimsItsQueryKeepsTheHighlightInsideAndNamesWhatWentWrong) {
    const std::vector<Headphone> three{{"HD 650", "oratory1990", "a"}, {"HD 600", "oratory1990", "b"}, {"HD 800", "crinacle", "c"}};
    bool fails = false;
    // Captures locals by reference while the fixture's `search` outlives them, so no search may
    // run after the test body ends. The throw happens inside the coroutine and reaches the model
    // when it awaits the task.
    search = [&](std::string) -> Task<std::vector<Headphone>> {
        if (fails) throw std::runtime_error("down");
        co_return three;
    };
    make();
    auto& s = model->search;
    // A query of blanks alone never reaches the search, and with no results there is nothing for
    // the highlight to move over.
    s.query.set("  \t ");
    run(main, s.find());
    EXPECT_TRUE(searched.empty());
    EXPECT_EQ(s.highlight.peek(), std::nullopt);
    s.move(1);
    EXPECT_EQ(s.highlight.peek(), std::nullopt);
    s.query.set("  hd ");
    run(main, s.find());
    EXPECT_EQ(searched, std::vector<std::string>{"hd"});
    EXPECT_EQ(s.highlight.peek(), 0);
    // The moves follow on from each other, starting at 0, and stop at the ends of the three
    // results: 0 - 1 stays 0, 0 + 5 stops at 2, 2 + 1 stays 2, 2 - 1 gives 1.
    for (auto [step, at] : std::vector<std::pair<int, int>>{{-1, 0}, {5, 2}, {1, 2}, {-1, 1}}) {
        s.move(step);
        EXPECT_EQ(s.highlight.peek(), at) << step;
    }
    search = [](std::string) -> Task<std::vector<Headphone>> { co_return std::vector<Headphone>{}; };
    s.query.set(" Zzz ");
    run(main, s.find());
    ASSERT_TRUE(s.problem.peek());
    EXPECT_EQ(HeadphoneSearch::line(*s.problem.peek(), trimmedQuery(s.query.peek())), "No headphones match \u201CZzz\u201D.");
    search = [&](std::string) -> Task<std::vector<Headphone>> {
        if (fails) throw std::runtime_error("down");
        co_return three;
    };
    fails = true;
    run(main, s.find());
    EXPECT_EQ(s.problem.peek(), HeadphoneSearch::Problem::failed);
    EXPECT_TRUE(s.results.peek().empty());
}

// Step 4 with headphones stored opens directly on the search page. The import changes `selected`
// itself and not through the select call, so `selects` holds only what the model asked for: the
// return to "mine", or nothing when the user chose in the meantime.
TEST_F(Flow, AFailedInstallBringsTheEarlierPresetBackOnlyWhenTheUserChoseNothingMeanwhile) {
    defaults->set("onboardingStep", 4);
    defaults->set("onboardingListening", "headphones");
    const Headphone hd650{"HD 650", "oratory1990", "oratory1990/HD 650"};
    for (bool userChose : {false, true}) {
        selects.clear();
        selected = listed[3];  // "mine"
        install = [&](Headphone h) -> Task<bool> {
            // The import selected its new preset, then failed.
            Preset made = preset("new-correction");
            made.description = h.importDescription();
            selected = made;
            if (userChose) ++choices;
            throw std::runtime_error("import failed");
            // Not reached, but it makes the lambda a coroutine: the error then comes out where the
            // task is awaited, as a failing import's would, and not from the call that creates it.
            co_return true;
        };
        make();
        model->begin();
        ASSERT_EQ(model->soundPath(), Onboarding::SoundPath::searchPage);
        run(main, model->pick(hd650));
        EXPECT_EQ(selects, userChose ? std::vector<std::string>{} : std::vector<std::string>{"mine"}) << userChose;
        EXPECT_EQ(model->search.problem.peek(), HeadphoneSearch::Problem::installFailed);
        EXPECT_EQ(model->installing.peek(), std::nullopt);
        EXPECT_EQ(model->picked.peek(), std::nullopt);
    }
    install = [](Headphone) -> Task<bool> { co_return true; };
    make();
    model->begin();
    run(main, model->pick(hd650));
    EXPECT_EQ(model->picked.peek(), hd650);
    EXPECT_EQ(model->soundPath(), Onboarding::SoundPath::correctedPage);
    // The picked headphone's name takes the place of the output's, which is still "Desk Speakers".
    EXPECT_EQ(model->clippingExample(), "Sound is clipping on HD 650");
    model->change();
    EXPECT_EQ(model->soundPath(), Onboarding::SoundPath::searchPage);
    model->soundDone();  // nothing to keep on the search page
    EXPECT_EQ(model->step.peek(), Step::sound);
    model->notListed();
    EXPECT_EQ(model->soundPath(), Onboarding::SoundPath::shortlistPage);
}

// "flat" is taken if it leaves the sound alone, otherwise "graphic-flat" is selected, even when
// that one changes the sound too. In that last case the model must not claim that flat is playing.
TEST_F(Flow, FlatIsPlayedOnlyThroughAPresetThatChangesNothing) {
    defaults->set("onboardingStep", 4);
    Band boost;
    boost.gain = 3;
    Band lowPass;
    lowPass.type = static_cast<std::int64_t>(FilterType::lowPass);
    Band bypassed = boost;
    // The same 3 dB boost switched off, so it counts as no change; the low-pass band counts as one
    // though no gain is set on it.
    bypassed.bypass = true;
    struct Case {
        Preset flat, graphicFlat;
        std::string chosen;
        bool playingFlat;
    };
    const std::vector<Case> cases = {
        {preset("flat"), preset("graphic-flat"), "flat", true},
        {preset("flat", 0, {bypassed}), preset("graphic-flat"), "flat", true},
        {preset("flat", 0, {boost}), preset("graphic-flat"), "graphic-flat", true},
        {preset("flat", 0, {lowPass}), preset("graphic-flat", 1), "graphic-flat", false},
        {preset("flat", std::nan("")), preset("graphic-flat", 0, {lowPass}), "graphic-flat", false},
    };
    for (const Case& c : cases) {
        listed = {c.flat, c.graphicFlat, preset("parametric-warm")};
        selects.clear();
        // Cleared so that a preset from the case before cannot be taken for the one now playing.
        selected.reset();
        make();
        model->begin();
        model->play(StarterSound::flat);
        EXPECT_EQ(selects, std::vector<std::string>{c.chosen});
        EXPECT_EQ(model->playing() == StarterSound::flat, c.playingFlat) << c.chosen;
    }
}

TEST_F(Flow, TheExampleNotificationNamesWhereTheSoundWouldClip) {
    struct Case {
        std::optional<std::string> listening;
        std::optional<OutputProfile> output;
        std::string sentence;
    };
    OutputProfile unnamed{"x"};
    // The output's name is used only for headphones, with "your headphones" when it has no name or
    // there is no output. Nothing stored, or a word the model does not know such as "earbuds",
    // reads as speakers. The cases hold copies of `output`, so the loop can overwrite the field.
    // begin() is not needed for the sentence.
    const std::vector<Case> cases = {
        {std::nullopt, output, "Sound is clipping on your speakers"},
        {"speakers", output, "Sound is clipping on your speakers"},
        {"headphones", output, "Sound is clipping on Desk Speakers"},
        {"headphones", unnamed, "Sound is clipping on your headphones"},
        {"headphones", std::nullopt, "Sound is clipping on your headphones"},
        {"earbuds", output, "Sound is clipping on your speakers"},
    };
    for (const Case& c : cases) {
        defaults = std::make_shared<MemoryDefaults>();
        if (c.listening) defaults->set("onboardingListening", *c.listening);
        output = c.output;
        make();
        EXPECT_EQ(model->clippingExample(), c.sentence) << c.listening.value_or("none");
    }
}

// Seven steps in four sections: kind, sound and notifications share the third, account and form
// the fourth.
TEST_F(Flow, SectionMarksCountTheStepsOfEachSection) {
    // (section, step in section, steps in section), by the flow's order.
    const std::vector<std::array<int, 3>> expected = {{1, 1, 1}, {2, 1, 1}, {3, 1, 3}, {3, 2, 3},
                                                      {3, 3, 3}, {4, 1, 2}, {4, 2, 2}};
    for (int i = 0; i < 7; ++i) {
        // Relies on the steps being numbered from 0 in the order of the flow. The number checked
        // below is one higher and matches what is stored: capture is 1 here and 2 in the defaults.
        // Reordering the steps would therefore change where a stored number resumes.
        const auto step = static_cast<Step>(i);
        EXPECT_EQ((std::array<int, 3>{sectionOf(step), stepInSection(step), stepsInSection(step)}), expected[static_cast<std::size_t>(i)]);
        EXPECT_EQ(stepNumber(step), i + 1);
    }
}

}  // namespace onboarding_test
}  // namespace
}  // namespace korvel::app
