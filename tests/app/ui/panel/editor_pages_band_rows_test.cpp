// The editing pages' level row and inspector: the preamp row sets the preset's level and
// limiter on the daemon, the inspector reveals and its chips glide, titles are drawn whole,
// and during a drag the controls show the preset as the drag began.
#include "app/store/sources/presets_source.h"
#include "tests/app/ui/panel/editor_pages_fixture.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

TEST_F(EditorPages, ThePreampRowSetsThePresetsLevelAutoAndTheLimiterOnTheDaemon) {
    open();
    settleAll();
    LevelSafetyRow& row = pinned().level();
    ASSERT_TRUE(row.isVisible());
    // Auto off first: the slider then sets the level.
    if (store->presets.draft().peek()->autoPreamp) {
        press(row.automatic());
        ASSERT_FALSE(store->presets.draft().peek()->autoPreamp);
        EXPECT_TRUE(until([&] { return !playing()["auto_preamp"].get<bool>(); })) << playing().dump();
    }
    EXPECT_TRUE(row.slider().isEnabled());
    // A quarter of the way along -24 … +24 dB is the -12 dB detent.
    QTest::mouseClick(&row.slider(), Qt::LeftButton, {},
                      QPoint(static_cast<int>(row.slider().knobRect().width() / 2 +
                                              (row.slider().width() - row.slider().knobRect().width()) * 0.25),
                             row.slider().height() / 2));
    settleAll();
    const double level = store->presets.draft().peek()->global;
    EXPECT_NEAR(level, -12, 2);
    EXPECT_EQ(row.value().toStdString(), Format::db(level, true, QLocale()));
    EXPECT_TRUE(until([&] { return playing()["global"].get<double>() == level; })) << playing().dump();
    // Auto on again: the daemon chooses the level and the slider is held.
    press(row.automatic());
    EXPECT_TRUE(store->presets.draft().peek()->autoPreamp);
    EXPECT_FALSE(row.slider().isEnabled());
    EXPECT_TRUE(until([&] { return playing()["auto_preamp"].get<bool>(); })) << playing().dump();
    // The limiter's pill switches the daemon's limiter.
    ASSERT_TRUE(until([&] { return store->plugins.plugins().peek() && store->plugins.plugins().peek()->limiter; }));
    settleAll();
    ASSERT_TRUE(row.limiter().isVisible() && row.limiter().isEnabled());
    const bool was = store->plugins.plugins().peek()->limiter->enabled.value_or(false);
    press(row.limiter());
    EXPECT_TRUE(until([&] {
        const json::Value limiter = get("/state")["plugins"]["limiter"];
        return limiter.is_object() && limiter.value("enabled", false) == !was;
    })) << get("/state").dump();
}

// The band area on the panel's frames: the inspector of a band comes sliding down into place
// (only fading under reduced motion) and fades out where it was when its chip is clicked
// off; a band typed past its neighbours has its chip glide to its new place, at once under
// reduced motion.
TEST_F(EditorPages, TheInspectorRevealsAndChipsGlideWhenTheOrderChanges) {
    open();
    clickGraph();
    ASSERT_EQ(face().page(), "tweak");
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presetsSource()->setMode(Kind::parametric);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->kind == Kind::parametric && store->presets.switchesPending().peek() == 0; }));
    auto at = [](double hz) {
        Band b;
        b.frequency = hz;
        b.q = 1.41;
        b.bandwidth = 1;
        return b;
    };
    store->edit(false, [&](Preset& p) { p.bands = {at(100), at(1000), at(5000)}; });
    store->editing.selectBand(std::nullopt);
    settleAll();
    BandControls& controls = tweak().bands();
    ASSERT_EQ(controls.chips().size(), 3u);
    ASSERT_FALSE(controls.inspector().isVisible());
    auto chipOf = [&](int band) -> ui::BandChip* {
        for (const auto& [index, chip] : controls.chips())
            if (index == band) return chip;
        return nullptr;
    };
    // A click on the 5 kHz chip: the inspector comes after a moment, sliding down.
    ui::BandChip* chip = chipOf(2);
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    main.runUntilIdle();
    QCoreApplication::processEvents();
    ASSERT_TRUE(controls.inspector().isVisible());
    ASSERT_TRUE(ui::revealing(&controls.inspector()));
    EXPECT_EQ(ui::revealed(&controls.inspector()), 0);
    clock.advance(0.2);
    EXPECT_GT(ui::revealed(&controls.inspector()), 0);
    EXPECT_LT(ui::revealed(&controls.inspector()), 1);
    settleAll();
    EXPECT_FALSE(ui::revealing(&controls.inspector()));

    // Typed down to 50 Hz, its chip glides from the end of the row to its start.
    const int first = chipOf(0)->x(), last = chip->x();
    ASSERT_LT(first, last);
    ui::BandCell& frequency = controls.inspector().cell(ui::BandCellKind::frequency);
    frequency.setFocus();
    QTest::keyClick(&frequency, Qt::Key_Return);
    ASSERT_TRUE(frequency.field());
    frequency.field()->selectAll();
    QTest::keyClicks(frequency.field(), "50");
    QTest::keyClick(frequency.field(), Qt::Key_Return);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    ASSERT_EQ(store->presets.draft().peek()->bands[2].frequency, 50);
    ASSERT_EQ(chipOf(2), chip) << "the chip is its band's";
    EXPECT_EQ(controls.chips().front().second, chip);
    EXPECT_EQ(chip->x(), last) << "it starts where it was";
    clock.advance(0.1);
    EXPECT_LT(chip->x(), last);
    EXPECT_GT(chip->x(), first);
    settleAll();
    EXPECT_EQ(chip->x(), first);
    EXPECT_GT(chipOf(0)->x(), first);

    // Clicked off, the inspector fades out where it was.
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    main.runUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controls.inspector().isVisible());
    EXPECT_NE(ui::going(controls.inspector().parentWidget()), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(controls.inspector().parentWidget()), nullptr);

    // Under reduced motion the chip is in its new place at once, and the inspector comes
    // without moving.
    ui::ControlEnvironment::setReduceMotion(true);
    store->edit(false, [](Preset& p) { p.bands[2].frequency = 8000; });
    main.runUntilIdle();
    QCoreApplication::processEvents();
    const bool glides = chip->x() == first;
    store->editing.selectBand(2);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    const bool fades = ui::revealing(&controls.inspector());
    settleAll();
    ui::ControlEnvironment::setReduceMotion(false);
    EXPECT_FALSE(glides);
    EXPECT_EQ(controls.chips().back().second, chip);
    EXPECT_TRUE(fades);
}

// While a band is dragged on the panel's graph, korveld's automatic preamp for the raised
// band comes into the draft mid-drag, yet the level row keeps the preamp it showed as the
// drag began; the band's cells follow its live readout. Let go, the row shows the new one.
// The inspector's title, "Band 10 · Low Mids", is drawn whole at the panel's width, on
// the tweak page and on the plugins page, for a band in each region (the longest names at
// two-digit places): its text not cut, its line inside the card and clear of the pop-ups,
// pills and remove button (which take a line under it when the title needs their room).
TEST_F(EditorPages, TheInspectorsTitleIsDrawnWholeForEveryRegionOnBothPages) {
    open();
    clickGraph();
    ASSERT_EQ(face().page(), "tweak");
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presetsSource()->setMode(Kind::parametric);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->kind == Kind::parametric && store->presets.switchesPending().peek() == 0; }));
    const auto& cases = ui::testing::titledBands();
    store->edit(false, [&](Preset& p) {
        p.bands.clear();
        // Added highest first, so that a band's place in the preset is not its number.
        for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
            Band b;
            b.frequency = c->hz;
            b.gain = 3;
            b.q = 1.41;
            b.bandwidth = 1;
            p.bands.push_back(b);
        }
    });
    store->editing.selectBand(std::nullopt);
    settleAll();
    BandControls& controls = tweak().bands();
    ASSERT_EQ(controls.chips().size(), cases.size());
    for (std::size_t place = 0; place < cases.size(); ++place) {
        const QString title = QString::fromUtf8(cases[place].title);
        // The band's chip clicked on the tweak page.
        ui::BandChip* chip = controls.chips()[place].second;
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        settleAll();
        EXPECT_TRUE(ui::testing::titleDrawnWhole(controls.inspector(), title)) << "on the tweak page";
        // Done, then the plugins row: the same band under the graph of the plugins page.
        press(tweak().done());
        ASSERT_EQ(face().page(), "glance");
        PluginsRow* row = face().pluginsRow();
        ASSERT_TRUE(row);
        QTest::mouseClick(&row->plugins(), Qt::LeftButton, {}, row->plugins().rect().center());
        settleAll();
        ASSERT_EQ(face().page(), "sound");
        EXPECT_TRUE(ui::testing::titleDrawnWhole(pinned().inspector(), title)) << "on the plugins page";
        QTest::mouseClick(&row->back(), Qt::LeftButton, {}, row->back().rect().center());
        settleAll();
        clickGraph();
        ASSERT_EQ(face().page(), "tweak");
    }
}

TEST_F(EditorPages, DuringABandDragTheLevelRowAndCellsShowThePresetAsTheDragBegan) {
    parametricTweak();
    if (HasFatalFailure()) return;
    store->edit(false, [&](Preset& p) {
        p.autoPreamp = true;
        p.bands = {bell(1000, 0), bell(4000, -2)};
    });
    store->editing.selectBand(0);
    ASSERT_TRUE(until([&] {
        settleAll();
        return !store->presets.dirty().peek() && playing()["bands"].size() == 2 &&
               playing()["bands"][0]["gain"].get<double>() == 0;
    }));
    const double before = store->presets.draft().peek()->global;
    const QString preamp = pinned().level().value();
    ui::ResponseGraph& graph = pinned().graph();
    const QPoint from = pointOf(0);
    ASSERT_FALSE(from.isNull());
    auto moveTo = [&](QPointF to) { moveHeld(to); };
    QTest::mousePress(&graph, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) moveTo(from + QPoint(0, -40) * i / 10);
    main.runUntilIdle();
    ASSERT_TRUE(store->drag.dragHold.peek());
    ASSERT_GT(store->presets.draft().peek()->bands[0].gain, 2);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->global < before - 1; })) << store->presets.draft().peek()->global;
    // The readout follows the draft a few times a second: its next turn comes with the hand.
    main.advance(std::chrono::milliseconds(200));
    moveTo(from + QPoint(0, -41));
    main.runUntilIdle();
    QCoreApplication::processEvents();
    ASSERT_TRUE(store->drag.dragHold.peek()) << "the drag goes on while the button is held";
    EXPECT_EQ(pinned().level().value(), preamp) << "the preamp as the drag began";
    const auto live = store->drag.shownBand(0);
    ASSERT_TRUE(live);
    EXPECT_GT(live->gain, 2);
    EXPECT_EQ(tweak().bands().inspector().cell(ui::BandCellKind::gain).value(), live->gain);
    QTest::mouseRelease(&graph, Qt::LeftButton, {}, from + QPoint(0, -41));
    settleAll();
    ASSERT_FALSE(store->drag.dragHold.peek());
    EXPECT_EQ(pinned().level().value(), QString::fromStdString(Format::db(store->presets.draft().peek()->global, true, QLocale())));
    EXPECT_NE(pinned().level().value(), preamp);
}

// A band dragged up and to the right on the real panel, a step a frame: at every step the
// dragged band's chip names the frequency it had when the drag began, as every chip shows
// the preset as the drag began, and the line under the graph says the band's live readout,
// which follows the daemon's draft a few times a second; once let go the chip and the line
// name where the band landed. Texts are read back as numbers and checked against the
// store's readout and the draft the daemon plays.
TEST_F(EditorPages, AtEachStepOfADragTheChipKeepsItsStartAndTheLineSaysTheLiveBand) {
    parametricTweak();
    if (HasFatalFailure()) return;
    store->edit(false, [&](Preset& p) { p.bands = {bell(1000, 0), bell(6000, -2)}; });
    ASSERT_TRUE(until([&] {
        settleAll();
        return !store->presets.dirty().peek() && playing()["bands"].size() == 2 &&
               tweak().bands().chips().size() == 2;
    }));
    BandControls& controls = tweak().bands();
    auto chipOf = [&](int band) -> QString {
        for (const auto& [index, chip] : controls.chips())
            if (index == band) return chip->accessibleName();
        return {};
    };
    ASSERT_EQ(chipOf(0), "1k");
    ASSERT_EQ(chipOf(1), "6k");
    const QString line0 = pinned().status().line().text();

    // "Band 1: 1.2 kHz, +3.0 dB" read back as (hertz, dB); none when it does not read so.
    auto bandLine = [](const QString& text) -> std::optional<std::pair<double, double>> {
        static const QRegularExpression said(QStringLiteral("^Band 1: ([0-9.]+) (k?)Hz, ([+\\-\u2212]?[0-9.]+) dB$"));
        const auto m = said.match(text);
        if (!m.hasMatch()) return std::nullopt;
        QString gain = m.captured(3);
        gain.replace(QChar(0x2212), QChar('-'));
        return std::pair{m.captured(1).toDouble() * (m.captured(2).isEmpty() ? 1 : 1000), gain.toDouble()};
    };
    // What a line or chip in whole hertz or tenths of a kilohertz may say of `hz`.
    auto near = [](double said, double hz) { return std::abs(said - hz) <= (hz < 1000 ? 0.5 : 50.0) + 1e-9; };

    ui::ResponseGraph& graph = pinned().graph();
    const QPoint from = pointOf(0);
    ASSERT_FALSE(from.isNull());
    auto step = [&](QPoint to) {
        main.advance(std::chrono::microseconds(16667));
        moveHeld(to);
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };
    QTest::mousePress(&graph, Qt::LeftButton, {}, from);
    settleAll();
    ASSERT_TRUE(store->drag.dragHold.peek());
    std::set<QString> lines;
    QPoint to = from;
    for (int i = 1; i <= 48; ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        to = from + QPoint(2 * i, -i);
        step(to);
        ASSERT_TRUE(store->drag.dragHold.peek()) << "the drag ended while the button is held";
        EXPECT_EQ(chipOf(0), "1k") << "the chip left the frequency the drag began at";
        EXPECT_EQ(chipOf(1), "6k");
        const QString line = pinned().status().line().text();
        const auto said = bandLine(line);
        ASSERT_TRUE(said) << line.toStdString();
        const auto live = store->drag.shownBand(0);
        ASSERT_TRUE(live);
        EXPECT_TRUE(near(said->first, live->frequency)) << line.toStdString() << " for " << live->frequency << " Hz";
        EXPECT_NEAR(said->second, live->gain, 0.05 + 1e-9) << line.toStdString();
        lines.insert(line);
    }
    EXPECT_GE(lines.size(), 4u) << "the line did not follow the drag";
    // Held still, the readout comes to the draft on its next turn, and the line with it.
    main.advance(std::chrono::milliseconds(200));
    step(to);
    const Band dragged = store->presets.draft().peek()->bands[0];
    EXPECT_GT(dragged.frequency, 1100);
    EXPECT_GT(dragged.gain, 1);
    const auto held = bandLine(pinned().status().line().text());
    ASSERT_TRUE(held);
    EXPECT_TRUE(near(held->first, dragged.frequency));
    EXPECT_NEAR(held->second, dragged.gain, 0.05 + 1e-9);

    QTest::mouseRelease(&graph, Qt::LeftButton, {}, to);
    ASSERT_TRUE(until([&] {
        settleAll();
        return !store->drag.dragHold.peek() && !store->presets.dirty().peek() &&
               !store->presets.saving().peek();
    }));
    const Band landed = store->presets.draft().peek()->bands[0];
    EXPECT_NEAR(playing()["bands"][0]["frequency"].get<double>(), landed.frequency, 1e-9);
    QString chip = chipOf(0);
    ASSERT_TRUE(chip.endsWith('k')) << chip.toStdString();
    chip.chop(1);
    EXPECT_TRUE(near(chip.toDouble() * 1000, landed.frequency)) << chip.toStdString() << " for " << landed.frequency;
    const auto after = bandLine(pinned().status().line().text());
    ASSERT_TRUE(after);
    EXPECT_TRUE(near(after->first, landed.frequency));
    EXPECT_NEAR(after->second, landed.gain, 0.05 + 1e-9);
    EXPECT_NE(pinned().status().line().text(), line0);
}

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
