// The preset editor window's inspector and band rows: what the inspector sets, the save
// spinner, the controls during a drag, the inspector's motion and the selected row kept in view.
#include "tests/app/ui/editor/editor_window_fixture.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

// The inspector of the selected band, clicked as a user does: its header names the band
// by its place and region and sets its type (with the type's Q), channels, mute and
// isolation, and removes it; the caption says what the region does; the cells' reset and
// limits. Each header change is an undo step of its own, and korveld ends with the preset
// as edited.
TEST_F(EditorWindowOnKorveld, TheInspectorSetsTypeChannelsMuteIsolationAndRemovesTheBand) {
    Band highPass = bell(300, 0, 0.71);
    highPass.type = 4;
    open(mine({bell(100, 2), bell(3000, -4), highPass, bell(8000, 1)}));
    store->editing.selectBand(2);
    settle();
    // The inspector is the one whose cells the window offers.
    BandInspector* inspector = nullptr;
    for (QWidget* w = &window->cell(0); w && !inspector; w = w->parentWidget()) inspector = dynamic_cast<BandInspector*>(w);
    ASSERT_TRUE(inspector);
    ASSERT_TRUE(inspector->isVisible());
    PopUpListHost* host = PopUpListHost::of(window.get());
    ASSERT_TRUE(host);
    // Opens a pop-up and clicks its row titled `title`.
    auto choose = [&](PopUpListButton& button, const QString& title) {
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        settle();
        auto& lists = host->lists();
        ASSERT_TRUE(lists.shown());
        const auto& entries = lists.shown()->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const PopUpItem* item = entries[i].asItem();
            if (!item || item->title != title) continue;
            const auto frame = lists.rowFrames.find(static_cast<int>(i));
            ASSERT_NE(frame, lists.rowFrames.end());
            const QPoint at = frame->second.center().toPoint();
            QWidget* target = host->childAt(at);
            if (!target) target = host;
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(host, at));
            settle();
            return;
        }
        FAIL() << "no row " << title.toStdString();
    };
    auto press = [&](QWidget& control) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
        settle();
    };
    auto pause = [&] { main.advance(std::chrono::seconds(1)); };

    // The third band stored is the second by frequency, at 300 Hz: a high pass, no gain.
    EXPECT_EQ(inspector->title().toStdString(), "Band 2 \u00B7 Low Mids");
    EXPECT_EQ(inspector->caption(), "Fullness of voices and guitars");
    EXPECT_FALSE(inspector->cell(BandCellKind::gain).isEnabled());
    EXPECT_EQ(inspector->channelPicker().accessibleValue(), "L + R");

    // Made a bell: Q 1.41, about an octave wide (the bandwidth of a Q of 1.41 in octaves,
    // 2/ln 2 · asinh(1/2.82) = 2.8854 · 0.34757 = 1.0029), frequency and gain kept; the
    // gain cell comes on.
    choose(inspector->typePicker(), "Bell");
    EXPECT_EQ(band(2).type, 0);
    EXPECT_EQ(band(2).q, 1.41);
    EXPECT_NEAR(band(2).bandwidth, 1.0029, 0.0005);
    EXPECT_EQ(band(2).frequency, 300);
    EXPECT_TRUE(inspector->cell(BandCellKind::gain).isEnabled());
    EXPECT_EQ(inspector->cell(BandCellKind::q).toolTip(), "About 1.00 octaves wide");
    EXPECT_EQ(inspector->typePicker().accessibleValue(), "Bell");

    // The left channel only, then muted: each its own step.
    choose(inspector->channelPicker(), "Left");
    EXPECT_EQ(band(2).channels, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(inspector->channelPicker().accessibleValue(), "Left");
    EXPECT_EQ(inspector->mute().toolTip(), "Mute band");
    press(inspector->mute());
    EXPECT_TRUE(band(2).bypass);
    EXPECT_EQ(inspector->mute().toolTip(), "Unmute band");
    window->undo();
    settle();
    EXPECT_FALSE(band(2).bypass);
    EXPECT_EQ(band(2).channels, (std::vector<std::int64_t>{0}));
    window->undo();
    settle();
    EXPECT_FALSE(band(2).channels);
    EXPECT_EQ(band(2).type, 0);
    window->redo();
    settle();

    // A shelf's width resets to Q 0.71; typed Qs stay within 0.1 and 40.
    choose(inspector->typePicker(), "Low Shelf");
    pause();
    type(inspector->cell(BandCellKind::q), "3");
    EXPECT_EQ(band(2).q, 3);
    pause();
    QTest::mouseDClick(&inspector->cell(BandCellKind::q), Qt::LeftButton, {},
                       inspector->cell(BandCellKind::q).trackFrame().center().toPoint());
    settle();
    EXPECT_EQ(band(2).q, 0.71);
    for (const auto& [typed, kept] : {std::pair{"50", 40.0}, std::pair{"0.05", 0.1}}) {
        pause();
        type(inspector->cell(BandCellKind::q), typed);
        EXPECT_EQ(band(2).q, kept) << typed;
        EXPECT_GE(band(2).bandwidth, 0.05);
        EXPECT_LE(band(2).bandwidth, 5.0);
    }

    // Isolation: only with the EQ on; on, the band plays alone.
    EXPECT_TRUE(inspector->isolate().isEnabled());
    EXPECT_EQ(inspector->isolate().toolTip(), "Isolate: hear only what this band covers");
    press(inspector->isolate());
    EXPECT_EQ(store->solo.soloBand().peek(), 2);
    press(inspector->isolate());
    EXPECT_EQ(store->solo.soloBand().peek(), std::nullopt);
    // The EQ switched off in the toolbar: no isolating.
    auto daemonOn = [&] { return call<EQState>("GET", "/state").reply.enabled; };
    press(window->eqSwitch());
    ASSERT_FALSE(store->health.enabled().peek());
    EXPECT_FALSE(inspector->isolate().isEnabled());
    EXPECT_EQ(inspector->isolate().toolTip(), "Turn the EQ on to isolate this band.");
    ASSERT_TRUE(until([&] { return !daemonOn(); }));
    press(window->eqSwitch());
    ASSERT_TRUE(until([&] {
        settle();
        return daemonOn() && store->health.enabled().peek();
    }));
    EXPECT_TRUE(inspector->isolate().isEnabled());

    // Removed: three bands left, and korveld's copy of the draft follows.
    press(inspector->removeButton());
    ASSERT_EQ(store->presets.draft().peek()->bands.size(), 3u);
    EXPECT_TRUE(std::ranges::none_of(store->presets.draft().peek()->bands, [](const Band& b) { return b.frequency == 300; }));
    const std::vector<Band> edited = store->presets.draft().peek()->bands;
    EXPECT_TRUE(until([&] {
        const auto presets = call<std::vector<Preset>>("GET", "/presets").reply;
        const auto at = std::ranges::find_if(presets, [&](const Preset& p) { return p.id == store->presets.draft().peek()->id; });
        return at != presets.end() && at->bands == edited;
    }));
}

// Save pressed over unsaved edits: while the save runs, a spinner stands beside Save and
// nothing reacts; once korveld has it, the spinner goes and Save is off (nothing unsaved).
TEST_F(EditorWindowOnKorveld, ASaveShowsTheSpinnerBesideSaveOnlyWhileItRuns) {
    open(mine({bell(1000, 0)}));
    Spinner& spinner = window->saveSpinner();
    EXPECT_FALSE(spinner.isVisible());
    store->editing.selectBand(0);
    settle();
    type(window->cell(1), "5");
    ASSERT_TRUE(until([&] { return !store->presets.saving().peek() && !store->presets.dirty().peek(); }));
    ASSERT_TRUE(window->saveButton().isEnabled());
    EXPECT_FALSE(spinner.isVisible()) << "edits alone show no spinner";

    // An edit is still on its way to the daemon when Save is pressed: the save waits for it.
    BandCell& gain = window->cell(1);
    gain.setFocus();
    QTest::keyClick(&gain, Qt::Key_Return);
    ASSERT_TRUE(gain.field());
    gain.field()->selectAll();
    QTest::keyClicks(gain.field(), "6");
    QTest::keyClick(gain.field(), Qt::Key_Return);
    ASSERT_TRUE(store->presets.dirty().peek() || store->presets.saving().peek());
    // korveld holds its answers while the spinner is looked at: a save answered within one
    // turn of the loop rightly shows no spinner at all.
    daemon->signal(SIGSTOP);
    struct Answering {
        korvel::testing::DaemonProcess& daemon;
        ~Answering() { daemon.signal(SIGCONT); }
    } answering{*daemon};
    QTest::mouseClick(&window->saveButton(), Qt::LeftButton, {}, window->saveButton().rect().center());
    // The moment the spinner shows, the save runs: it is what the spinner tells.
    ASSERT_TRUE(main.runUntil([&] { return spinner.isVisible(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(store->editing.sessionBusy().peek());
    EXPECT_FALSE(window->saveButton().isEnabled());
    const QRect s = placeOf(spinner, *window), v = placeOf(window->saveButton(), *window);
    EXPECT_EQ(v.left() - s.right() - 1, 8) << "beside Save, 8 points before it";
    EXPECT_NEAR(s.center().y(), v.center().y(), 1);
    EXPECT_GE(s.left() - placeOf(window->compareButton(), *window).right() - 1, 8);
    // It turns on the window's frames.
    const double before = spinner.turn();
    clock.advance(0.25);
    EXPECT_NEAR(std::fmod(spinner.turn() - before + 360, 360), 90, 1);

    daemon->signal(SIGCONT);
    ASSERT_TRUE(until([&] {
        settle();
        return !store->editing.sessionBusy().peek();
    }));
    settle();
    EXPECT_FALSE(spinner.isVisible());
    EXPECT_FALSE(store->editing.hasChanges());
    EXPECT_FALSE(window->saveButton().isEnabled());
    EXPECT_EQ(store->presets.draft().peek()->bands[0].gain, 6) << "the edit in flight is what was saved";
    EXPECT_TRUE(clock.settle().has_value()) << "a hidden spinner asks for no more frames";
}

// While a band is dragged on the graph, everything around the graph shows the preset as the
// drag began: korveld's automatic preamp for the raised band comes into the draft mid-drag,
// yet the level row keeps the preamp it showed and Save stays as it was; the dragged band's
// cells and row follow its live readout. Let go, they all show the edited preset.
TEST_F(EditorWindowOnKorveld, DuringABandDragTheControlsShowThePresetAsTheDragBegan) {
    Preset flat = mine({bell(1000, 0), bell(4000, -2)});
    flat.autoPreamp = true;
    open(flat);
    store->editing.selectBand(0);
    settle();
    auto* level = dynamic_cast<LevelSafetyRow*>(window->footer().levelRow());
    ASSERT_TRUE(level);
    const double before = store->presets.draft().peek()->global;
    const QString preamp = level->value();
    ASSERT_FALSE(window->saveButton().isEnabled());
    ResponseGraph& graph = window->graph();
    QPoint from;
    for (const auto& spot : graph.spots().bands)
        if (spot.index == 0) from = spot.at.toPoint();
    ASSERT_FALSE(from.isNull());
    QTest::mousePress(&graph, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) {
        const QPointF at = from + QPoint(0, -80) * i / 10;
        QMouseEvent move(QEvent::MouseMove, at, graph.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        clock.advance(1.0 / 60);
    }
    settle();
    ASSERT_TRUE(store->drag.dragHold.peek());
    ASSERT_GT(band(0).gain, 3);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->global < before - 1; })) << store->presets.draft().peek()->global;
    // The readout follows the draft a few times a second: its next turn comes with the next
    // move of the hand.
    main.advance(std::chrono::milliseconds(200));
    const QPointF further = from + QPoint(0, -81);
    QMouseEvent move(QEvent::MouseMove, further, graph.mapToGlobal(further), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&graph, &move);
    clock.advance(1.0 / 60);
    settle();
    ASSERT_TRUE(store->drag.dragHold.peek()) << "the drag goes on while the button is held";
    EXPECT_EQ(level->value(), preamp) << "the preamp as the drag began";
    EXPECT_FALSE(window->saveButton().isEnabled()) << "nothing was unsaved when the drag began";
    EXPECT_FALSE(window->isWindowModified());
    const auto live = store->drag.shownBand(0);
    ASSERT_TRUE(live);
    EXPECT_GT(live->gain, 0);
    EXPECT_EQ(window->cell(1).value(), live->gain);
    EXPECT_EQ(window->bandRow(0)->detail(), QString::fromStdString(Format::hz(live->frequency, false, QLocale()) + " " +
                                                                   Format::db(live->gain, false, QLocale())));
    QTest::mouseRelease(&graph, Qt::LeftButton, {}, from + QPoint(0, -81));
    settle();
    ASSERT_FALSE(store->drag.dragHold.peek());
    EXPECT_EQ(level->value(), QString::fromStdString(Format::db(store->presets.draft().peek()->global, true, QLocale())));
    EXPECT_NE(level->value(), preamp);
    EXPECT_TRUE(window->saveButton().isEnabled());
    EXPECT_EQ(window->cell(1).value(), band(0).gain);
}

// What shows under the graph comes and goes on the window's frames: the band's inspector
// fades out when the Plugins side takes its place, and fades in again, after what it
// replaces has gone, when the Bands side comes back. A band whose frequency passes its
// neighbours' has its row glide to its new place. Under reduced motion both are instant.
TEST_F(EditorWindowOnKorveld, TheInspectorFadesThroughAndRowsGlideToTheirNewPlaces) {
    open(mine({bell(100, 2), bell(1000, 0), bell(5000, -3)}));
    store->editing.selectBand(2);
    settle();
    clock.settle();
    QWidget& inspector = window->inspector();
    ASSERT_TRUE(inspector.isVisible());
    QWidget* area = inspector.parentWidget();
    window->showSide(EditorWindow::Side::plugins);
    settle();
    EXPECT_FALSE(inspector.isVisible());
    ASSERT_NE(going(area), nullptr) << "the inspector fades out where it was";
    clock.settle();
    settle();
    EXPECT_EQ(going(area), nullptr);
    window->showSide(EditorWindow::Side::bands);
    settle();
    EXPECT_TRUE(inspector.isVisible());
    ASSERT_TRUE(revealing(&inspector));
    clock.advance(0.1);
    EXPECT_EQ(revealed(&inspector), 0) << "it waits for what it replaces to go";
    clock.advance(0.1);
    EXPECT_GT(revealed(&inspector), 0);
    EXPECT_LT(revealed(&inspector), 1);
    clock.settle();
    EXPECT_FALSE(revealing(&inspector));

    // The 5 kHz band typed down to 50 Hz: its row glides from the bottom to the top.
    const int top = window->bandRow(0)->y(), bottom = window->bandRow(2)->y();
    ASSERT_LT(top, bottom);
    type(window->cell(0), "50");
    ASSERT_EQ(band(2).frequency, 50);
    EXPECT_EQ(window->bandRow(2)->text(), "1 Bell");
    EXPECT_EQ(window->bandRow(2)->y(), bottom) << "it starts where it was";
    clock.advance(0.1);
    EXPECT_LT(window->bandRow(2)->y(), bottom);
    EXPECT_GT(window->bandRow(2)->y(), top);
    clock.settle();
    settle();
    EXPECT_EQ(window->bandRow(2)->y(), top);
    EXPECT_GT(window->bandRow(0)->y(), top);

    ControlEnvironment::setReduceMotion(true);
    type(window->cell(0), "8000");
    const bool glided = window->bandRow(2)->y() != bottom;
    window->showSide(EditorWindow::Side::plugins);
    settle();
    const bool faded = going(area) != nullptr;
    window->showSide(EditorWindow::Side::bands);
    settle();
    const bool revealedLater = revealing(&inspector);
    ControlEnvironment::setReduceMotion(false);
    EXPECT_FALSE(glided) << "the row is in its new place at once";
    EXPECT_FALSE(faded);
    EXPECT_FALSE(revealedLater);
    EXPECT_TRUE(inspector.isVisible());
}

// A band selected elsewhere (on the graph, say) has its row scrolled into view, with the
// least movement that shows it.
TEST_F(EditorWindowOnKorveld, TheSelectedBandsRowIsScrolledIntoView) {
    std::vector<Band> many;
    for (int i = 0; i < 30; ++i) many.push_back(bell(std::round(25 * std::pow(1.25, i)), 0));
    open(mine(many));
    store->editing.selectBand(0);
    settle();
    ListRow* first = window->bandRow(0);
    ListRow* last = window->bandRow(29);
    ASSERT_TRUE(first && last);
    EXPECT_FALSE(first->visibleRegion().isEmpty());
    ASSERT_TRUE(last->visibleRegion().isEmpty());
    store->editing.selectBand(29);
    settle();
    EXPECT_EQ(last->visibleRegion().boundingRect().height(), last->height()) << "all of it shows";
    EXPECT_TRUE(first->visibleRegion().isEmpty());
    EXPECT_FALSE(window->bandRow(25)->visibleRegion().isEmpty()) << "it is shown at the bottom";
}

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
