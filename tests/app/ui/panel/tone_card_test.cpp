// The tone card over a source the test scripts as the store would: what it offers for each
// tone plugin version, how shelves the user edited by hand stay Custom until the settings
// change elsewhere, and the numbers its rows write and show.
#include <algorithm>
#include <set>

#include <QTest>

#include <gtest/gtest.h>

#include "app/runtime/observed.h"
#include "app/runtime/virtual_executor.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/panel/sound_card_controls.h"
#include "app/ui/panel/sound_card_view.h"
#include "app/ui/panel/tone_card.h"
#include "app/ui/panel/tone_sliders.h"
#include "app/ui/panel/tone_start_from.h"
#include "tests/app/ui/panel/quiet_cards.h"

namespace korvel::app {
namespace {
namespace tone_card_test {

using Field = ToneSettings::Field;

// What each tone plugin version understands, as its release notes list it.
const std::vector<Field> oldest = {&ToneSettings::tilt,   &ToneSettings::bass,   &ToneSettings::bassHz,   &ToneSettings::bassSlope,
                                &ToneSettings::treble, &ToneSettings::trebleHz, &ToneSettings::trebleSlope};
// Each list holds just what its version adds to the one before, and `knows()` joins them. A field
// stands in one list: `knows()` tries the oldest list first, so a field also listed there would
// count as known for a source with no version at all.
const std::vector<Field> from120 = {&ToneSettings::pivotHz, &ToneSettings::mid, &ToneSettings::midHz,
                                 &ToneSettings::midWidth};
const std::vector<Field> from130 = {&ToneSettings::mid2, &ToneSettings::mid2Hz, &ToneSettings::mid2Width,
                                 &ToneSettings::bassQ, &ToneSettings::trebleQ};

// Plays the store for one card. The test sets `version`, `plugins` and `replaced`; the card reads
// them through `Cards` and writes back through its `change`, which records the result and puts it
// in `plugins`, so the card sees its own edit come round again. Nothing moves by itself: after a
// change or a click, `settle()` has to run before the card is looked at.
struct ScriptedTone : ::testing::Test {
    VirtualExecutor main;
    ui::ManualFrameSource clock;  // the sliders' glides
    Observed<std::optional<Plugins>> plugins;
    Observed<std::optional<std::string>> version;
    // Counts replacements of the whole settings. A test bumps it without touching the tone, so a
    // card can tell a starting point from an edit even when the values are the same.
    Observed<std::int64_t> replaced{0};
    // The last tone written through the card. `setTone()` leaves it alone, so a test plays another
    // client by setting a tone that differs from this one, and an echo by setting this one again.
    std::optional<ToneSettings> edited;
    // Results of the card's edits, oldest first. Tests clear it before a gesture and look at the
    // last entry, so they do not fix how many writes one gesture makes.
    std::vector<ToneSettings> writes;
    // Backs the binding given to the view in `make()`, so the card can change it too; a test that
    // needs an open card sets it before `make()`.
    bool open = true;

    // Swaps the tone and keeps the rest of the plugins, starting from a default `Plugins` when
    // none was set yet.
    void setTone(const ToneSettings& tone) {
        Plugins p = plugins.peek().value_or(Plugins{});
        p.tone = tone;
        plugins.set(p);
    }
    // Empty both when there are no plugins and when they hold no tone.
    std::optional<ToneSettings> tone() const {
        const auto& p = plugins.peek();
        return p ? p->tone : std::nullopt;
    }
    static bool among(const std::vector<Field>& fields, Field field) {
        return std::find(fields.begin(), fields.end(), field) != fields.end();
    }
    // Versions are compared as exact strings, not by order. Another version string would know the
    // oldest fields alone, as no version does, until it is added here and to `hasPivot` in
    // `Cards::tone()`.
    bool knows(Field field) {
        const auto& v = version.get();
        if (among(oldest, field)) return true;
        if (among(from120, field)) return v && (*v == "1.2.0" || *v == "1.3.0");
        if (among(from130, field)) return v && *v == "1.3.0";
        return false;
    }
    struct Cards final : QuietCards {
        ScriptedTone& test;
        explicit Cards(ScriptedTone& t) : test(t) {}
        std::optional<Plugins> plugins() override { return test.plugins.get(); }
        std::optional<std::string> toneVersion() override { return test.version.get(); }
        // `hasPivot` and `replaced` are taken at the moment of the call, while the functions read
        // the fixture whenever they run. They capture this object, so the source must not be used
        // after the fixture is gone.
        ToneSource tone(const ToneSettings& shown) override {
            ToneSource t;
            t.tone = shown;
            t.now = [this]() -> std::optional<ToneSettings> {
                const auto& p = test.plugins.get();
                return p ? p->tone : std::nullopt;
            };
            // The edit works on a copy of the current tone, or on defaults when there is none.
            // `edited` is set before `setTone()`, so whatever reacts to the new tone already finds
            // `edited` equal to it; the other way round, the card's own write could look like
            // someone else's.
            t.change = [this](const std::function<void(ToneSettings&)>& edit) {
                ToneSettings next = test.tone().value_or(ToneSettings{});
                edit(next);
                test.writes.push_back(next);
                test.edited = next;
                test.setTone(next);
            };
            t.knows = [this](Field field) { return test.knows(field); };
            const auto& v = test.version.get();
            t.hasPivot = v && (*v == "1.2.0" || *v == "1.3.0");
            t.edited = [this] { return test.edited; };
            t.replaced = test.replaced.get();
            return t;
        }
    } cards{*this};
    HeldView<PluginCardsView> source() { return HeldView<PluginCardsView>(cards, nullptr); }
    // The order matters: queued work first, then Qt's events, which may start glides, then the
    // glides run to their end, and last the work those steps queued.
    void settle() {
        main.runUntilIdle();
        QCoreApplication::processEvents();
        clock.settle();
        main.runUntilIdle();
    }
    // The manual clock is installed before the view is shown, so glides started by showing it
    // already run on `clock`. The fixed size gives the sliders a real width for `pressEnd()`. The
    // view refers to fixture members, so it has to be destroyed before the fixture; the tests hold
    // it in a local.
    std::unique_ptr<SoundCardView> make() {
        auto view = std::make_unique<SoundCardView>(
            SoundCard::tone, source(), main, ui::Binding<bool>{[this] { return open; }, [this](const bool& now) { open = now; }});
        ui::FrameSource::install(view.get(), &clock);
        view->resize(380, 700);
        view->show();
        settle();
        return view;
    }
    // Holds for views from `make()`, which are built for `SoundCard::tone`.
    static ToneCard& card(SoundCardView& view) { return *dynamic_cast<ToneCard*>(view.controls()); }
    // Presses the last pixel column inside the slider, x = 199 for a width of 200, which picks the
    // top of its range: 12 for a shelf's slope, 1.5 for its Q.
    static void pressEnd(ui::DetentSlider& slider) {
        const QPoint at(slider.width() - 1, slider.height() / 2);
        QTest::mousePress(&slider, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at);
    }
};

// `enabled` is set before `more` runs, so a caller may still switch it off. Calling an empty
// `std::function` throws, hence the check.
ToneSettings onWith(std::function<void(ToneSettings&)> more = {}) {
    ToneSettings t;
    t.enabled = true;
    if (more) more(t);
    return t;
}

TEST_F(ScriptedTone, WhatTheCardOffersFollowsTheTonePluginsVersion) {
    struct Case {
        std::optional<std::string> version;
        // `fine` begins with the `quick` labels because the quick sliders stay when fine tune
        // opens. "Bass" therefore appears twice: once as a quick slider and once for the shelf's
        // own rows.
        std::vector<QString> quick, fine;
        bool startFrom, secondLink;
        std::vector<QString> shapes;
    };
    const Case cases[] = {
        {std::nullopt,
         {"Bass", "Treble", "Tilt"},
         {"Bass", "Treble", "Tilt", "Bass", "Frequency", "Treble", "Frequency"},
         false,
         false,
         {"Gentle", "Steep", "Custom"}},
        {"1.1.0",
         {"Bass", "Treble", "Tilt"},
         {"Bass", "Treble", "Tilt", "Bass", "Frequency", "Treble", "Frequency"},
         false,
         false,
         {"Gentle", "Steep", "Custom"}},
        {"1.2.0",
         {"Bass", "Mids", "Treble", "Tilt"},
         {"Bass", "Mids", "Treble", "Tilt", "Bass", "Frequency", "Mids", "Frequency", "Width", "Treble", "Frequency",
          "Tilt", "Turns at"},
         true,
         false,
         {"Gentle", "Steep", "Custom"}},
        {"1.3.0",
         {"Bass", "Mids", "Treble", "Tilt"},
         {"Bass", "Mids", "Treble", "Tilt", "Bass", "Frequency", "Mids", "Frequency", "Width", "Treble", "Frequency",
          "Tilt", "Turns at"},
         true,
         true,
         {"Gentle", "Steep", "Bump", "Custom"}},
    };
    for (const Case& c : cases) {
        const std::string name = c.version.value_or("none");
        // Version, tone and `open` are set before the view is made, so the card is built from this
        // case and not changed into it.
        version.set(c.version);
        setTone(onWith());
        open = true;
        auto view = make();
        ToneCard& tone = card(*view);
        ASSERT_TRUE(view->shownOpen()) << name;
        EXPECT_EQ(tone.labels(), c.quick) << name;
        EXPECT_EQ(view->extras()->isVisible(), c.startFrom) << name;
        EXPECT_EQ(tone.secondMids().isVisible(), c.secondLink) << name;
        EXPECT_EQ(tone.fineTune().text(), "Fine tune");
        QTest::mouseClick(&tone.fineTune(), Qt::LeftButton);
        settle();
        EXPECT_EQ(tone.labels(), c.fine) << name;
        std::vector<QString> shapes;
        ASSERT_TRUE(tone.shape(ToneShelf::treble));
        // The entries come straight from `ToneShapeItems` with the fixture's `knows()`, so no
        // popup has to open. "Bump" needs a Q, which 1.3.0 is the first to know.
        for (const auto& entry : ToneShapeItems::entries([this](Field f) { return knows(f); }, ToneShelf::treble,
                                                         std::nullopt, {}))
            shapes.push_back(entry.asItem()->title);
        EXPECT_EQ(shapes, c.shapes) << name;
        // Gone before the next round, so the old card does not react to the next version.
        view.reset();
    }
}

TEST_F(ScriptedTone, AShelfEditedByHandStaysCustomUntilTheSettingsChangeElsewhere) {
    version.set("1.3.0");
    auto sevenDb = [](ToneSettings& t) { t.bassSlope = 7; };
    // A slope of 7 with no Q is none of the named shapes.
    setTone(onWith(sevenDb));
    auto view = make();
    ToneCard& tone = card(*view);
    QTest::mouseClick(&tone.fineTune(), Qt::LeftButton);
    settle();
    EXPECT_EQ(tone.shape(ToneShelf::bass)->accessibleValue(), "Custom");
    // Custom comes from the values here; a shelf is held only after an edit by hand.
    EXPECT_TRUE(tone.held().empty());
    EXPECT_EQ(tone.shape(ToneShelf::treble)->accessibleValue(), "Gentle");
    EXPECT_EQ(tone.readout("Bass slope"), "7 dB/oct");
    EXPECT_EQ(tone.readout("Bass Q"), "Off");

    struct Case {
        std::string what;
        std::function<void()> elsewhere;
        bool stillHeld;
    };
    const Case cases[] = {
        // The card's own edit comes back from the store: the shelf stays pinned.
        {"own edit echoed", [&] { setTone(*edited); }, true},
        // Another client changes the tone.
        {"other client",
         [&] {
             // Slope 12 repeats the card's own edit; the bass of 3 is what makes this tone differ
             // from `edited` and lets go of the shelf.
             setTone(onWith([](ToneSettings& t) {
                 t.bassSlope = 12;
                 t.bass = 3;
             }));
         },
         false},
        // A starting point replaced the settings.
        {"starting point", [&] { replaced.set(replaced.peek() + 1); }, false},
        // Fine tune closes (and opens again).
        {"fine tune closed",
         [&] {
             // The first click closes fine tune and is settled before the second opens it again,
             // as the shape read after the case belongs to the open rows.
             QTest::mouseClick(&tone.fineTune(), Qt::LeftButton);
             settle();
             QTest::mouseClick(&tone.fineTune(), Qt::LeftButton);
         },
         false},
    };
    for (const Case& c : cases) {
        // Slope 7 with no Q reads Custom, which brings back the slope row that a round ending in
        // Steep took away, and makes the press below a real change from 7 to 12.
        setTone(onWith(sevenDb));
        settle();
        ASSERT_TRUE(tone.slider("Bass slope")) << c.what;
        writes.clear();
        // The slope's far end: 12 dB/oct would read Steep, and the Q is unset with it.
        pressEnd(*tone.slider("Bass slope"));
        settle();
        ASSERT_FALSE(writes.empty()) << c.what;
        EXPECT_EQ(writes.back().bassSlope, 12.0) << c.what;
        EXPECT_EQ(writes.back().bassQ, std::nullopt) << c.what;
        EXPECT_EQ(tone.held(), std::set<ToneShelf>{ToneShelf::bass}) << c.what;
        EXPECT_EQ(tone.shape(ToneShelf::bass)->accessibleValue(), "Custom") << c.what;
        c.elsewhere();
        settle();
        EXPECT_EQ(tone.held().contains(ToneShelf::bass), c.stillHeld) << c.what;
        // In the released cases the tone still has slope 12 and no Q, so the values alone read
        // Steep: the starting point case moves just the counter, and closing fine tune changes no
        // setting.
        EXPECT_EQ(tone.shape(ToneShelf::bass)->accessibleValue(), c.stillHeld ? "Custom" : "Steep") << c.what;
    }
}

TEST_F(ScriptedTone, TheQRowWritesANumberAndTheCardRestsWhileTheToneIsOff) {
    version.set("1.3.0");
    // Like 7 above, a slope of 9 with no Q fits no named shape, so the Q row is there to press.
    setTone(onWith([](ToneSettings& t) { t.trebleSlope = 9; }));
    auto view = make();
    ToneCard& tone = card(*view);
    QTest::mouseClick(&tone.fineTune(), Qt::LeftButton);
    settle();
    ui::DetentSlider* q = tone.slider("Treble Q");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->value(), 0.71);  // unset, shown at 0.71
    EXPECT_EQ(tone.readout("Treble Q"), "Off");
    writes.clear();
    pressEnd(*q);
    settle();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().trebleQ, 1.5);
    // Writing the Q leaves the slope as it was.
    EXPECT_EQ(writes.back().trebleSlope, 9.0);
    EXPECT_EQ(tone.readout("Treble Q"), "1.50");
    EXPECT_EQ(tone.shape(ToneShelf::treble)->accessibleValue(), "Custom");
    // A Q set makes "Start from" read Custom even when everything else equals a starting point.
    auto* start = dynamic_cast<ToneStartFrom*>(view->extras());
    ASSERT_TRUE(start);
    // Relies on Neutral being the last preset; the name check below stops the test if the order
    // changes.
    ToneSettings neutral = TonePreset::all().back().settings;
    ASSERT_EQ(TonePreset::all().back().name, "Neutral");
    neutral.enabled = true;
    setTone(neutral);
    settle();
    EXPECT_EQ(start->accessibleValue(), "Neutral");
    // 0.71 is also what an unset Q shows, so this proves that having a Q set is what counts, not
    // its number.
    neutral.bassQ = 0.71;
    setTone(neutral);
    settle();
    EXPECT_EQ(start->accessibleValue(), "Custom");

    // Off: the values stay, the sliders and the band link rest, fine tune still closes.
    neutral.enabled = false;
    setTone(neutral);
    settle();
    EXPECT_FALSE(tone.grid().isEnabled());
    EXPECT_FALSE(tone.secondMids().isEnabled());
    EXPECT_TRUE(tone.fineTune().isEnabled());
    writes.clear();
    // Disabled sliders take no mouse input, so `writes` stays as cleared.
    pressEnd(*tone.slider("Bass"));
    settle();
    EXPECT_TRUE(writes.empty());
    QTest::mouseClick(&tone.fineTune(), Qt::LeftButton);
    settle();
    EXPECT_EQ(tone.labels(), (std::vector<QString>{"Bass", "Mids", "Treble", "Tilt"}));
}

TEST_F(ScriptedTone, ResettingTheSecondBandsFrequencyEndsTheBand) {
    version.set("1.3.0");
    setTone(onWith());
    auto view = make();
    ToneCard& tone = card(*view);
    QTest::mouseClick(&tone.secondMids(), Qt::LeftButton);
    settle();
    ASSERT_FALSE(writes.empty());
    // Adding writes only the band's frequency.
    EXPECT_EQ(writes.back(), onWith([](ToneSettings& t) { t.mid2Hz = 3000; }));
    QTest::mouseClick(&tone.fineTune(), Qt::LeftButton);
    settle();
    // This row exists while fine tune is open and the second band is present, hence the two clicks
    // before it.
    ui::DetentSlider* high = tone.slider("High mids frequency");
    ASSERT_TRUE(high);
    // Its default is 1 kHz, not 3 kHz: flat at 1 kHz with width 1.5 the band counts as absent.
    QTest::mouseDClick(high, Qt::LeftButton, {}, QPoint(high->width() / 2, high->height() / 2));
    settle();
    // The local `tone` hides the fixture's method of that name, so `this` is needed.
    EXPECT_EQ(this->tone()->mid2Hz, 1000.0);
    EXPECT_EQ(tone.labels()[1], "Mids");
    EXPECT_EQ(tone.secondMids().text(), "+ Second mids band");
}

TEST(ToneTexts, FrequenciesRoundToTheStepOfTheirDecade) {
    struct Case {
        double in, lower, upper, out;
    };
    // From 10 kHz the step is 500: 10240 / 500 = 20.48 gives 20, so 10000, while 10250 / 500 =
    // 20.5 gives 21, so 10500. Values outside the range end at its bounds: 12 becomes 20 and 506
    // becomes 500.
    const Case cases[] = {
        {99.4, 20, 500, 99},       {99.5, 20, 500, 100},      {996, 150, 6000, 1000}, {10240, 1000, 16000, 10000},
        {10250, 1000, 16000, 10500}, {506, 20, 500, 500},     {12.0, 20, 500, 20},    {15800, 1000, 16000, 16000},
    };
    for (const Case& c : cases) EXPECT_EQ(ToneSliders::roundHz(c.in, c.lower, c.upper), c.out) << c.in;
}

TEST(ToneTexts, ReadoutsSayWhatTheValueIs) {
    struct Case {
        QString shown, expected;
    };
    // The flag of `tiltText` picks number or word: 0.04 as a word is "Brighter", though one
    // decimal would show it as 0.0. The flag of `q` says whether a Q is set, so the same 0.71
    // reads "0.71" or "Off". Zero gain carries no sign, and whole kHz drop the decimal.
    const Case cases[] = {
        {ToneSliders::db(3), "+3.0 dB"},
        {ToneSliders::db(-1.5), "-1.5 dB"},
        {ToneSliders::db(0), "0.0 dB"},
        {ToneSliders::tiltText(0.04, false), "Brighter"},
        {ToneSliders::tiltText(-0.04, false), "Darker"},
        {ToneSliders::tiltText(0, false), "Flat"},
        {ToneSliders::tiltText(0.3, true), "+0.3 dB/oct"},
        {ToneSliders::hz(125), "125 Hz"},
        {ToneSliders::hz(1200), "1.2 kHz"},
        {ToneSliders::hz(16000), "16 kHz"},
        {ToneSliders::slope(6), "6 dB/oct"},
        {ToneSliders::width(1.5), "1.5 oct"},
        {ToneSliders::q(0.71, true), "0.71"},
        {ToneSliders::q(0.71, false), "Off"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);
}

}  // namespace tone_card_test
}  // namespace
}  // namespace korvel::app
