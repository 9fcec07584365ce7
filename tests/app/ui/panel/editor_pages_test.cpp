// The panel's editing pages as a user meets them, on an X server against the real korveld:
// the graph opens the tweak page and "Done" or Escape goes back; the preset pop-up lists
// the presets of the playing one's kind and plays the one picked; the add button, the
// band's cells, undo and redo edit the preset on the daemon; the EQ type side list
// switches to a 10-band preset whose faders land on the daemon; a preset is renamed in
// place.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include <QAccessible>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/support/format.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/panel/advice_line.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/band_controls.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/graph_line.h"
#include "app/ui/panel/graph_status.h"
#include "app/ui/panel/graphic_controls.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/panel/plugins_row.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/level_safety_row.h"
#include "app/ui/panel/preset_bar.h"
#include "app/ui/panel/tweak_part.h"
#include "app/ui/panel/undo_redo_buttons.h"
#include "app/ui/panel/volume_row.h"
#include "app/ui/panel/vertical_slider.h"
#include "tests/app/ui/editor/band_title_check.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/app/ui/panel/quiet_graph.h"
#include "tests/app/virtual_display.h"
#include "tests/support/fresh_process.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/drag_hold.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

struct EditorPages : testing::PanelOnKorveld {
    EditorPinned& pinned() { return face().pinned(); }
    PresetBar& bar() { return pinned().bar(); }
    TweakPart& tweak() { return face().tweak(); }
    // A click on the graph's upper part, away from the points on the 0 dB line.
    void clickGraph() {
        ui::ResponseGraph& graph = pinned().graph();
        QPoint at(graph.width() / 2, graph.height() / 5);
        QTest::mouseClick(&graph, Qt::LeftButton, {}, at);
        // The click's own action (on an empty spot: no band selected) waits out the
        // double-click interval on a real timer, and a user's next press in the window runs
        // it first. The cases go on through the store, past the window: it runs now, so
        // that it never lands after them (on a loaded machine it deselected the band a
        // case had just added).
        graph.clicks().flush();
        settleAll();
    }
    void press(ui::Control& control) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
        settleAll();
    }
    // The preset the daemon plays now (the edited one included).
    json::Value playing() { return get("/presets/selected"); }
    json::Value outputs() { return get("/outputs")["outputs"][0]; }
    std::size_t bands() const { return store->presets.draft().peek() ? store->presets.draft().peek()->bands.size() : 0; }
    // The tweak page open, on a parametric draft.
    void parametricTweak() {
        open();
        clickGraph();
        ASSERT_EQ(face().page(), "tweak");
        if (store->presets.draft().peek()->kind == Kind::graphic) store->presets.setMode(Kind::parametric);
        ASSERT_TRUE(
            until([&] { return store->presets.draft().peek()->kind == Kind::parametric && store->presets.switchesPending().peek() == 0; }));
    }
    static Band bell(double hz, double db) {
        Band b;
        b.frequency = hz;
        b.gain = db;
        b.q = 1.41;
        b.bandwidth = 1;
        return b;
    }
    // Where the graph draws band `index`'s point; none when it draws none.
    QPoint pointOf(int index) {
        for (const auto& spot : pinned().graph().spots().bands)
            if (spot.index == index) return spot.at.toPoint();
        return {};
    }
    // The pointer moved to `to` on the graph with the button held, and a display frame.
    void moveHeld(QPointF to) {
        ui::ResponseGraph& graph = pinned().graph();
        QMouseEvent move(QEvent::MouseMove, to, graph.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        clock.advance(1.0 / 60);
    }
};

// A list open when the panel closes by its icon goes with it: the next opening shows the
// panel without it, and its button is no longer open.
TEST_F(EditorPages, APopUpListOpenWhenThePanelClosesIsGoneAtTheNextOpening) {
    open();
    press(bar().presetButton());
    ASSERT_TRUE(bar().presetButton().open());
    ASSERT_TRUE(host().lists().shown());
    // A click on the icon, at a time of its own (the next one opens again).
    panel->clicked({StatusItem::Press::Kind::primary, false, 1000.0});
    settleAll();
    ASSERT_FALSE(panel->isOpen());
    EXPECT_FALSE(host().lists().shown());
    open();
    settleAll();
    EXPECT_FALSE(host().lists().shown());
    EXPECT_FALSE(bar().presetButton().open());
    EXPECT_TRUE(!host().listView() || !host().listView()->isVisible()) << "the list is drawn again";
}

TEST_F(EditorPages, AClickOnTheGraphOpensTheTweakPageAndDoneOrEscapeGoesBack) {
    open();
    settleAll();
    EXPECT_EQ(face().page(), "glance");
    EXPECT_FALSE(bar().undoRedo().isVisible());
    EXPECT_FALSE(tweak().isVisible());
    clickGraph();
    EXPECT_EQ(face().page(), "tweak");
    EXPECT_EQ(panel->model.state.peek(), PanelState::tweak);
    EXPECT_TRUE(bar().undoRedo().isVisible());
    EXPECT_TRUE(tweak().isVisible());
    EXPECT_TRUE(tweak().openEditor().isVisible());
    press(tweak().done());
    EXPECT_EQ(face().page(), "glance");
    // From the keyboard: Return on the focused graph, Escape back (the panel stays open).
    pinned().graph().setFocus();
    QTest::keyClick(&pinned().graph(), Qt::Key_Return);
    settleAll();
    EXPECT_EQ(face().page(), "tweak");
    QTest::keyClick(&panel->panel(), Qt::Key_Escape);
    settleAll();
    EXPECT_EQ(face().page(), "glance");
    EXPECT_TRUE(panel->isOpen());
    // From accessibility: the graph's "Edit" action.
    QAccessibleInterface* graph = QAccessible::queryAccessibleInterface(&pinned().graph());
    ASSERT_NE(graph, nullptr);
    ASSERT_NE(graph->actionInterface(), nullptr);
    ASSERT_TRUE(graph->actionInterface()->actionNames().contains("Edit"));
    graph->actionInterface()->doAction("Edit");
    settleAll();
    EXPECT_EQ(face().page(), "tweak");
    press(tweak().done());
    EXPECT_EQ(face().page(), "glance");
    // A band selected on the first page brings the tweak page with its cells.
    store->editing.addBand(250, 3);
    // The band comes back from the daemon's save before its cells can show.
    auto shown = [&] { return face().page() == "tweak" && tweak().bands().inspector().isVisible(); };
    for (int i = 0; i < 100 && !shown(); ++i) {
        QCoreApplication::processEvents();
        if (main.runUntil(shown, std::chrono::milliseconds(200))) break;
        main.advance(std::chrono::milliseconds(100));
        settleAll();
    }
    EXPECT_EQ(face().page(), "tweak");
    EXPECT_TRUE(tweak().bands().inspector().isVisible());
    // With the equaliser off the line says what is heard instead.
    clickAt(face().header().eqSwitch(), 0.5);
    settleAll();
    const json::Value volume = get("/volume");
    const bool matched = get("/state")["advanced"].value("level_match", false);
    const bool flat = volume["software"].get<bool>() && (volume["mute"].get<bool>() || volume["db"].get<double>() < 0);
    const QString off = matched ? "EQ is off, level-matched for a fair comparison."
                        : flat  ? "EQ is off. The computer plays flat at korvel's volume."
                                : "EQ is off. You hear the computer as it is.";
    EXPECT_TRUE(until([&] { return pinned().line().text() == off; })) << pinned().line().text().toStdString();
}

TEST_F(EditorPages, TheGraphsClickIsThePanelsAndAPageThatLeavesEndsItsDrag) {
    open();
    settleAll();
    store->editing.addBand(250, 3);
    ui::ResponseGraph& graph = pinned().graph();
    ASSERT_TRUE(until([&] {
        settleAll();
        return bands() == 1 && graph.spots().bands.size() == 1;
    }));
    panel->model.move(PanelState::glance);
    settleAll();
    const QPoint point = graph.spots().bands.front().at.toPoint();
    auto clicked = [&] { return panel->model.points.peek().clicked; };
    // A press on the band's point on the first page opens the editing page holding it.
    QTest::mousePress(&graph, Qt::LeftButton, {}, point);
    settleAll();
    EXPECT_EQ(face().page(), "tweak");
    EXPECT_EQ(clicked(), ui::GraphPoints::Kind::bands);
    EXPECT_TRUE(graph.dragging());
    // Escape back to the first page: the drag ends with the page and the click is forgotten.
    QTest::keyClick(&panel->panel(), Qt::Key_Escape);
    settleAll();
    EXPECT_EQ(face().page(), "glance");
    EXPECT_FALSE(graph.dragging());
    EXPECT_EQ(clicked(), std::nullopt);
    QTest::mouseRelease(&graph, Qt::LeftButton, {}, point);
    settleAll();
    // A click from the first page survives into the editing page; a card opening forgets it.
    QTest::mouseClick(&graph, Qt::LeftButton, {}, point);
    settleAll();
    EXPECT_EQ(face().page(), "tweak");
    EXPECT_EQ(clicked(), ui::GraphPoints::Kind::bands);
    panel->model.openPlugin.set(SoundCard::tone);
    EXPECT_EQ(clicked(), std::nullopt);
    // And so does the next opening of the panel.
    panel->model.openPlugin.set(std::nullopt);
    QTest::mouseClick(&graph, Qt::LeftButton, {}, point);
    settleAll();
    ASSERT_EQ(clicked(), ui::GraphPoints::Kind::bands);
    panel->close();
    settleAll();
    EXPECT_EQ(clicked(), std::nullopt);
}

TEST_F(EditorPages, ThePresetPopUpListsThePlayingKindBuiltInFirstAndPlaysThePick) {
    open();
    settleAll();
    const Kind kind = store->presets.draft().peek()->kind;
    // What the list should hold, worked out from the daemon's own list.
    std::vector<std::string> builtin, own;
    std::optional<std::string> other;
    for (const auto& p : get("/presets")) {
        if ((p["kind"].get<std::string>() == "graphic") != (kind == Kind::graphic)) continue;
        (p["builtin"].get<bool>() ? builtin : own).push_back(p["name"].get<std::string>());
        if (p["id"].get<std::string>() != store->presets.selectedID().peek()) other = p["id"].get<std::string>();
    }
    ASSERT_TRUE(other);
    press(bar().presetButton());
    ASSERT_TRUE(bar().presetButton().open());
    auto entries = shownEntries();
    ASSERT_FALSE(entries.empty());
    auto* heading = std::get_if<ui::PopUpEntry::Heading>(&entries[0].kind);
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text, kind == Kind::graphic ? "10-band presets" : "Parametric presets");
    std::vector<std::string> listed, ticked;
    for (const auto& e : entries)
        if (const ui::PopUpItem* item = e.asItem()) {
            listed.push_back(item->title.toStdString());
            if (item->ticked) ticked.push_back(item->title.toStdString());
        }
    std::vector<std::string> expected = builtin;
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(ticked, std::vector<std::string>{store->presets.draft().peek()->name});
    // The pick plays on the daemon and the button names it.
    std::string name;
    for (const Preset& p : store->presets.presets().peek())
        if (p.id == *other) name = p.name;
    ASSERT_TRUE(clickRow(QString::fromStdString(name)));
    EXPECT_TRUE(until([&] { return get("/state")["selected"].get<std::string>() == *other; }));
    settleAll();
    EXPECT_EQ(bar().presetButton().accessibleValue().toStdString(), name);
    EXPECT_EQ(bar().presetButton().toolTip().toStdString(), name);
}

TEST_F(EditorPages, TheAddButtonCellsUndoAndRedoEditThePresetOnTheDaemon) {
    open();
    clickGraph();
    ASSERT_EQ(face().page(), "tweak");
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presets.setMode(Kind::parametric);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->kind == Kind::parametric && store->presets.switchesPending().peek() == 0; }));
    settleAll();
    const std::size_t before = bands();
    BandControls& controls = tweak().bands();
    ASSERT_TRUE(controls.isVisible());
    // The chips scroll sideways without a bar over them, even where the desktop draws
    // classic bars.
    EXPECT_EQ(controls.chipScroll().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(controls.chipScroll().horizontalScrollBar()->isVisible());
    EXPECT_TRUE(controls.chipScroll().indicator().isEmpty());
    EXPECT_EQ(controls.addButton().toolTip(), "Add a band");
    press(controls.addButton());
    ASSERT_EQ(bands(), before + 1);
    // A 0 dB bell at 1 kHz, selected, its chip "1k" picked and its cells shown.
    const Band added = store->presets.draft().peek()->bands.back();
    EXPECT_EQ(added.frequency, 1000);
    EXPECT_EQ(added.gain, 0);
    EXPECT_EQ(store->editing.selectedBand().peek(), static_cast<int>(before));
    int picked = 0;
    for (const auto& [index, chip] : controls.chips())
        if (chip->accessibleState().selected) {
            ++picked;
            EXPECT_EQ(index, static_cast<int>(before));
            EXPECT_EQ(chip->accessibleName(), "1k");
        }
    EXPECT_EQ(picked, 1);
    EXPECT_TRUE(controls.inspector().isVisible());
    // The line under the graph names it by its place in frequency order.
    int place = 1;
    for (std::size_t i = 0; i < before; ++i) place += store->presets.draft().peek()->bands[i].frequency <= 1000 ? 1 : 0;
    EXPECT_TRUE(until([&] { return playing()["bands"].size() == before + 1; })) << playing().dump();
    // The gain cell's up arrow: +0.5 dB, on the daemon too.
    ui::BandCell& gain = controls.inspector().cell(ui::BandCellKind::gain);
    gain.setFocus();
    QTest::keyClick(&gain, Qt::Key_Up);
    settleAll();
    EXPECT_EQ(store->presets.draft().peek()->bands.back().gain, 0.5);
    EXPECT_TRUE(until([&] { return pinned().line().text() == QString("Band %1: 1 kHz, +0.5 dB").arg(place); }))
        << pinned().line().text().toStdString();
    EXPECT_TRUE(until([&] { return playing()["bands"][before]["gain"].get<double>() == 0.5; })) << playing().dump();
    // Undo by the button takes the gain back, Ctrl+Z the band; Ctrl+Shift+Z brings it again.
    ASSERT_TRUE(until([&] { return bar().undoRedo().undo().isEnabled(); }));
    press(bar().undoRedo().undo());
    EXPECT_EQ(store->presets.draft().peek()->bands.back().gain, 0);
    QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier);
    settleAll();
    EXPECT_EQ(bands(), before);
    EXPECT_TRUE(bar().undoRedo().redo().isEnabled());
    QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settleAll();
    EXPECT_EQ(bands(), before + 1);
    EXPECT_TRUE(until([&] { return playing()["bands"].size() == before + 1; }));
    // A click on the picked chip clears the selection and the cells go.
    for (const auto& [index, chip] : controls.chips())
        if (chip->accessibleState().selected) press(*chip);
    EXPECT_EQ(store->editing.selectedBand().peek(), std::nullopt);
    EXPECT_FALSE(controls.inspector().isVisible());
    EXPECT_EQ(pinned().line().text(), "Click a band on the graph to adjust it.");
}

TEST_F(EditorPages, TheTypeSideListSwitchesToA10BandPresetWhoseFadersLandOnTheDaemon) {
    open();
    clickGraph();
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presets.setMode(Kind::parametric);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->kind == Kind::parametric && store->presets.switchesPending().peek() == 0; }));
    settleAll();
    press(bar().actionsButton());
    ASSERT_TRUE(bar().actionsButton().open());
    ASSERT_TRUE(clickRow("EQ Type"));
    auto kinds = shownEntries(true);
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].asItem()->title, "Parametric");
    EXPECT_TRUE(kinds[0].asItem()->ticked);
    EXPECT_EQ(kinds[1].asItem()->title, "10-Band");
    EXPECT_FALSE(kinds[1].asItem()->ticked);
    ASSERT_TRUE(clickRow("10-Band", true));
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->kind == Kind::graphic && store->presets.switchesPending().peek() == 0; }));
    settleAll();
    GraphicControls& faders = tweak().faders();
    ASSERT_TRUE(faders.isVisible());
    EXPECT_FALSE(tweak().bands().isVisible());
    EXPECT_EQ(tweak().tweakLine(), "Double-click a fader to set it to 0.");
    std::vector<QString> frequencies;
    for (const auto& column : faders.columns()) frequencies.push_back(column.frequency->text());
    EXPECT_EQ(frequencies, (std::vector<QString>{"32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"}));

    // The fader nearest 0 dB: grab the knob and drag it up a quarter of the travel, about +6 dB.
    std::size_t pick = 0;
    const auto& shown = store->presets.draft().peek()->bands;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (std::abs(shown[i].gain) < std::abs(shown[pick].gain)) pick = i;
    VerticalSlider& fader = *faders.columns()[pick].fader;
    const double start = shown[pick].gain;
    QPoint knob(fader.width() / 2, static_cast<int>(fader.yOf(fader.track().position(start))));
    const int quarter = static_cast<int>((fader.height() - 2 * VerticalSlider::inset) / 4);
    QTest::mousePress(&fader, Qt::LeftButton, {}, knob);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(&fader, knob - QPoint(0, quarter * step / 4));
    QTest::mouseRelease(&fader, Qt::LeftButton, {}, knob - QPoint(0, quarter));
    settleAll();
    const double moved = store->presets.draft().peek()->bands[pick].gain;
    EXPECT_NEAR(moved - start, 6, 0.6) << start << " → " << moved;
    EXPECT_EQ(faders.columns()[pick].gain->text().toStdString(), Format::db(moved, false, QLocale()));
    EXPECT_TRUE(until([&] { return playing()["bands"][pick]["gain"].get<double>() == moved; })) << playing().dump();
    // A double click sets 0 dB.
    QTest::mouseDClick(&fader, Qt::LeftButton, {}, QPoint(fader.width() / 2, fader.height() - 10));
    settleAll();
    EXPECT_EQ(store->presets.draft().peek()->bands[pick].gain, 0);
    EXPECT_TRUE(until([&] { return playing()["bands"][pick]["gain"].get<double>() == 0; }));

    // To accessibility the fader is one slider, named by its frequency, its value in
    // decibels; its increase and decrease actions and the arrow keys step it.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&fader);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Slider);
    EXPECT_EQ(spoken->text(QAccessible::Name), faders.columns()[pick].frequency->text() + " hertz");
    EXPECT_EQ(spoken->text(QAccessible::Value), "0.0 decibels");
    QAccessibleActionInterface* actions = spoken->actionInterface();
    ASSERT_NE(actions, nullptr);
    struct Step {
        const char* what;
        std::function<void()> act;
        double gain;
        const char* value;
    };
    const std::vector<Step> steps = {
        {"increase", [&] { actions->doAction(QAccessibleActionInterface::increaseAction()); }, 0.5, "+0.5 decibels"},
        {"up arrow", [&] { QTest::keyClick(&fader, Qt::Key_Up); }, 1.0, "+1.0 decibels"},
        {"fine down arrow", [&] { QTest::keyClick(&fader, Qt::Key_Down, Qt::ShiftModifier); }, 0.9, "+0.9 decibels"},
        {"decrease", [&] { actions->doAction(QAccessibleActionInterface::decreaseAction()); }, 0.5, "+0.5 decibels"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settleAll();
        EXPECT_DOUBLE_EQ(store->presets.draft().peek()->bands[pick].gain, step.gain);
        EXPECT_EQ(spoken->text(QAccessible::Value), step.value);
    }
    EXPECT_TRUE(until([&] { return playing()["bands"][pick]["gain"].get<double>() == 0.5; }));
}

TEST_F(EditorPages, APresetIsRenamedInPlaceTrimmedAndEscapeKeepsTheOldName) {
    open();
    settleAll();
    // A built-in preset cannot be renamed or deleted.
    std::string builtin;
    for (const Preset& p : store->presets.presets().peek())
        if (p.builtin && p.kind == store->presets.draft().peek()->kind) {
            builtin = p.id;
            break;
        }
    ASSERT_FALSE(builtin.empty());
    store->presets.selectPreset(builtin);  // chosen as the user does, so the daemon plays it too
    ASSERT_TRUE(until([&] {
        return store->presets.draft().peek()->id == builtin && store->presets.switchesPending().peek() == 0 &&
               playing()["id"].get<std::string>() == builtin;
    }));
    settleAll();
    press(bar().actionsButton());
    std::map<QString, bool> enabled;
    for (const auto& e : shownEntries())
        if (const ui::PopUpItem* item = e.asItem()) enabled[item->title] = item->enabled;
    bar().actionsButton().toggle();  // closed again
    settleAll();
    EXPECT_FALSE(enabled.at("Rename…"));
    EXPECT_FALSE(enabled.at("Delete Preset"));
    EXPECT_TRUE(enabled.at("Duplicate"));
    // A new preset of the user's own.
    const std::string was = store->presets.selectedID().peek();
    press(bar().actionsButton());
    ASSERT_TRUE(clickRow("New Preset"));
    ASSERT_TRUE(until([&] { return store->presets.selectedID().peek() != was && !store->presets.draft().peek()->builtin; }));
    settleAll();
    const std::string id = store->presets.selectedID().peek();
    press(bar().actionsButton());
    ASSERT_TRUE(clickRow("Rename…"));
    ASSERT_TRUE(bar().renaming());
    QLineEdit& field = bar().nameField();
    EXPECT_EQ(field.text().toStdString(), store->presets.draft().peek()->name);
    // A name pasted with spaces and tabs around it.
    field.setText(" \tLate night \t");
    QTest::keyClick(&field, Qt::Key_Return);
    settleAll();
    EXPECT_FALSE(bar().renaming());
    EXPECT_EQ(store->presets.draft().peek()->name, "Late night");
    EXPECT_TRUE(until([&] { return playing()["name"].get<std::string>() == "Late night"; })) << playing().dump();
    // Escape, and Return on a blank name, keep it.
    press(bar().actionsButton());
    ASSERT_TRUE(clickRow("Rename…"));
    field.selectAll();
    QTest::keyClicks(&field, "Other");
    QTest::keyClick(&field, Qt::Key_Escape);
    settleAll();
    EXPECT_FALSE(bar().renaming());
    EXPECT_TRUE(panel->isOpen());
    press(bar().actionsButton());
    ASSERT_TRUE(clickRow("Rename…"));
    field.selectAll();
    QTest::keyClicks(&field, "  ");
    QTest::keyClick(&field, Qt::Key_Return);
    settleAll();
    EXPECT_EQ(store->presets.draft().peek()->name, "Late night");
    EXPECT_EQ(store->presets.selectedID().peek(), id);
}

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
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presets.setMode(Kind::parametric);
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
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presets.setMode(Kind::parametric);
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

// The advice under the faders follows the bands a user boosts: the line comes with its
// first row, a row for a lower band comes above and the row below glides down, a row whose
// advice went fades out where it was while the other glides back; under reduced motion a
// row only fades in and the others are in their places at once.
TEST_F(EditorPages, AdviceRowsComeGoAndGlideAsTheBandsChange) {
    open();
    clickGraph();
    ASSERT_EQ(face().page(), "tweak");
    if (store->presets.draft().peek()->kind != Kind::graphic) store->presets.setMode(Kind::graphic);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->kind == Kind::graphic && store->presets.switchesPending().peek() == 0; }));
    auto boost = [&](std::map<int, double> gains) {
        store->edit(false, [&](Preset& p) {
            for (std::size_t i = 0; i < p.bands.size(); ++i) {
                const auto gain = gains.find(static_cast<int>(i));
                p.bands[i].gain = gain == gains.end() ? 0 : gain->second;
            }
        });
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };
    boost({});
    settleAll();
    AdviceLine& line = tweak().advice();
    ASSERT_TRUE(line.rows().empty());
    ASSERT_FALSE(line.isVisible());

    // 4 kHz raised: the line comes with its row, sliding down into place.
    boost({{7, 5}});
    ASSERT_EQ(line.rows().size(), 1u);
    EXPECT_EQ(line.rows()[0].first, "4k Hz: Adds bite, but turns harsh at volume.");
    EXPECT_TRUE(line.isVisible());
    EXPECT_TRUE(ui::revealing(&line));
    settleAll();
    EXPECT_FALSE(ui::revealing(&line));
    QWidget* treble = line.rowWidgets()[0];
    const int top = treble->y();

    // 125 Hz raised too: its row comes first, fading in, and the 4 kHz row glides down.
    boost({{2, 8}, {7, 5}});
    ASSERT_EQ(line.rows().size(), 2u);
    EXPECT_EQ(line.rows()[0].first, "125 Hz: Getting boomy and may mask the mids. Boost less.");
    ASSERT_EQ(line.rowWidgets()[1], treble) << "the row is its advice's";
    QWidget* bass = line.rowWidgets()[0];
    EXPECT_TRUE(ui::revealing(bass));
    EXPECT_EQ(treble->y(), top) << "it starts where it was";
    clock.advance(0.1);
    EXPECT_GT(treble->y(), top);
    settleAll();
    const int below = treble->y();
    EXPECT_EQ(below, bass->y() + bass->height() + 3);
    EXPECT_FALSE(ui::revealing(bass));

    // 125 Hz back to 0: its row fades out where it was and the 4 kHz row glides back up.
    boost({{7, 5}});
    ASSERT_EQ(line.rowWidgets(), std::vector<QWidget*>{treble});
    EXPECT_NE(ui::going(&line), nullptr);
    EXPECT_EQ(treble->y(), below);
    clock.advance(0.1);
    EXPECT_LT(treble->y(), below);
    settleAll();
    EXPECT_EQ(treble->y(), top);
    EXPECT_EQ(ui::going(&line), nullptr);

    // Under reduced motion the new row only fades in; the 4 kHz row is below it at once.
    ui::ControlEnvironment::setReduceMotion(true);
    boost({{2, 8}, {7, 5}});
    const bool fades = line.rowWidgets().size() == 2 && ui::revealing(line.rowWidgets()[0]);
    const int at = treble->y();
    settleAll();
    ui::ControlEnvironment::setReduceMotion(false);
    EXPECT_TRUE(fades);
    EXPECT_EQ(at, below);

    // Flat again: the whole line fades out where it was.
    boost({});
    EXPECT_TRUE(line.rows().empty());
    EXPECT_FALSE(line.isVisible());
    EXPECT_NE(ui::going(line.parentWidget()), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(line.parentWidget()), nullptr);
}

TEST(AdviceLine, TheTweakPageShowsTheFirstTwoBandsAdviceOfA10BandPresetOnly) {
    VirtualExecutor main;
    Preset preset;
    preset.kind = Kind::graphic;
    for (double hz : {32.0, 64.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0}) {
        Band b;
        b.frequency = hz;
        preset.bands.push_back(b);
    }
    struct PresetGraph final : QuietGraph {
        explicit PresetGraph(const Preset& preset) : preset(preset) {}
        std::optional<Preset> draft() override { return preset; }
        const Preset& preset;
    } graph{preset};
    PanelSource source;
    source.graph = HeldView<GraphView>(graph, nullptr);
    source.review = [](TipSurface) {
        return std::vector<Advice>{{std::nullopt, "Your preset is loud", "Why", true},
                                   {2, "Boosted a lot", "Lower it", true},
                                   {5, "Cut deep", "", false},
                                   {7, "Also boosted", "", true},
                                   {40, "Out of range", "", true}};
    };
    QWidget face;
    AdviceLine line(source, TipSurface{TipSurface::Kind::tweak, {}}, main, &face);
    using Rows = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(line.rows(), (Rows{{"125 Hz: Boosted a lot", true}, {"1k Hz: Cut deep", false}}));
    // The editor's surface puts the preset's own advice first; a band outside the preset reads 0.
    AdviceLine editor(source, TipSurface{TipSurface::Kind::editor, {}}, main, &face);
    EXPECT_EQ(editor.rows(), (Rows{{"Your preset is loud", true}, {"125 Hz: Boosted a lot", true}}));
    EXPECT_EQ(AdviceLine::words(Advice{40, "Out of range", "", true}, preset), "0 Hz: Out of range");
    // Advice with an explanation ends with the info symbol; without one it does not.
    auto infos = [](QWidget* row) { return row->findChildren<QWidget*>("korvel.adviceInfo").size(); };
    EXPECT_EQ(infos(editor.rowWidgets()[0]), 1u);
    EXPECT_EQ(line.rowWidgets()[1]->toolTip(), "");
    EXPECT_EQ(infos(line.rowWidgets()[1]), 0u);
    // A parametric preset: no band advice on the tweak page.
    preset.kind = Kind::parametric;
    AdviceLine parametric(source, TipSurface{TipSurface::Kind::tweak, {}}, main, &face);
    EXPECT_TRUE(parametric.rows().empty());
    EXPECT_TRUE(parametric.isHidden());
}

TEST(LevelSafetyRow, TheLimitersHelpNamesTheExtraLoudnessOnlyWhenItIsOn) {
    const std::string base = "Catches peaks before they clip. Skipped while the EQ changes nothing";
    struct Case {
        std::optional<Toggled> limiter;
        std::string help;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, base},
             {Toggled{true, std::nullopt, std::nullopt}, base},
             {Toggled{true, 0.0, std::nullopt}, base},
             {Toggled{true, 2.5, std::nullopt}, base + ". Extra loudness is on: +2.5 dB."},
             {Toggled{false, 3.0, std::nullopt}, base + ". Extra loudness is on: +3 dB."},
         })
        EXPECT_EQ(LevelSafetyRow::limiterHelp(c.limiter).toStdString(), c.help);
}

// A headphone correction on screen that the output does not use: the panel offers it as
// the output's own correction. "Not Now" turns the offer down for good; "Use as Correction
// for USB DAC" makes it the output's correction on korveld; either way the row leaves.
TEST_F(EditorPages, AHeadphoneCorrectionOnScreenIsOfferedAsTheOutputsOwn) {
    open();
    settleAll();
    EXPECT_FALSE(pinned().offer().isVisible()) << "nothing offered for a preset of the user's";
    auto play = [&](const std::string& id) {
        Preset correction;
        correction.id = id;
        correction.name = "HD 650";
        correction.description = "AutoEq correction for Sennheiser HD 650";
        Band b;
        b.frequency = 100;
        b.gain = 3;
        b.bandwidth = 1;
        b.q = 1.41;
        correction.bands = {b};
        ZovClient c = client;
        // The store hears of the preset through korveld's events; selected once listed.
        testing::run(main, c.revisioned<Preset, Upsert>("POST", "/presets", Upsert{correction, false}));
        ASSERT_TRUE(until([&] {
            return std::ranges::any_of(store->presets.presets().peek(), [&](const Preset& p) { return p.id == id; });
        }));
        testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/presets/select", json::Value{{"id", id}}));
        ASSERT_TRUE(until([&] {
            settleAll();
            return store->presets.draft().peek() && store->presets.draft().peek()->id == id;
        }));
    };
    auto correction = [&] {
        const json::Value c = outputs()["correction"];
        return c.is_null() ? std::string() : c.get<std::string>();
    };

    ASSERT_NO_FATAL_FAILURE(play("hd650-a"));
    ASSERT_TRUE(until([&] {
        settleAll();
        return pinned().offer().isVisible();
    }));
    EXPECT_EQ(pinned().useAsCorrection().text(), "Use as Correction for USB DAC");
    EXPECT_EQ(pinned().useAsCorrection().toolTip(), "Plays under every preset on this output, which keeps this one selected");
    // It leaves fading out where it was.
    QTest::mouseClick(&pinned().notNow(), Qt::LeftButton, {}, pinned().notNow().rect().center());
    main.runUntilIdle();
    EXPECT_FALSE(pinned().offer().isVisible());
    EXPECT_NE(ui::going(pinned().offer().parentWidget()), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(pinned().offer().parentWidget()), nullptr);
    EXPECT_EQ(correction(), "");

    ASSERT_NO_FATAL_FAILURE(play("hd650-b"));
    ASSERT_TRUE(until([&] {
        settleAll();
        return pinned().offer().isVisible();
    }));
    press(pinned().useAsCorrection());
    EXPECT_TRUE(until([&] { return correction() == "hd650-b"; })) << outputs().dump();
    settleAll();
    EXPECT_FALSE(pinned().offer().isVisible());
    EXPECT_EQ(EditorPinned::offerTitle(std::nullopt), "Use as Correction for This output");
}

// The panel on a 1366 × 768 screen with several apps playing: the tweak page shows every
// one of its controls inside the window, with no scroll bar on the page or on the whole
// face, whatever came before (bands added, pages switched, app rows coming and going).
struct EditorPagesOnASmallScreen : EditorPages {
    std::string moreProcesses() const override {
        std::string more;
        for (int i = 0; i < 5; ++i)
            more += R"(, {"pid": )" + std::to_string(510 + i) + R"(, "bundle_id": "com.example.app)" +
                    std::to_string(i) + R"(", "play": {"sine": 200, "dbfs": -30}})";
        return more;
    }
    // What a 1366 × 768 screen leaves below the panel's top.
    int room = 0;
    // The panel open on that screen with the apps' rows all shown.
    void openSmall(int screenBottom = 768) {
        open();
        ASSERT_TRUE(until([&] {
            settleAll();
            return face().apps() && face().apps()->rows().size() == get("/apps")["apps"].size();
        }));
        room = screenBottom - panel->panel().geometry().top();
        panel->model.windowHeight.set(room);
        panel->panel().fit(room);
        settleAll();
    }
    // The tweak page on a parametric draft, its band added through the store once no
    // switch is on its way (the store refuses edits meanwhile).
    void tweakWithBand(double hz) {
        clickGraph();
        ASSERT_EQ(face().page(), "tweak");
        if (store->presets.draft().peek()->kind == Kind::graphic) store->presets.setMode(Kind::parametric);
        ASSERT_TRUE(until([&] {
            return store->presets.draft().peek()->kind == Kind::parametric &&
                   store->presets.switchesPending().peek() == 0;
        }));
        addBand(hz);
    }
    void addBand(double hz) {
        const std::size_t before = bands();
        store->editing.addBand(hz, 3);
        ASSERT_TRUE(until([&] {
            settleAll();
            return bands() == before + 1 && tweak().bands().chips().size() == before + 1 &&
                   tweak().bands().inspector().isVisible();
        })) << bands() << " bands, " << tweak().bands().chips().size() << " chips";
        settleAll();
    }
    // The apps' rows the section holds once it has shown korveld's list.
    void waitForApps(std::size_t count) {
        ASSERT_TRUE(until([&] {
            settleAll();
            return get("/apps")["apps"].size() == count && face().apps()->rows().size() == count;
        })) << face().apps()->rows().size() << " rows";
        settleAll();
    }
    // Another program of korveld's (a phone, say) sets or resets the level of an app that
    // does not run: its saved row comes or goes.
    void setAppLevel(const std::string& id, std::optional<double> db) {
        ZovClient c = client;
        if (db)
            testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/apps/" + id, json::Value{{"db", *db}}));
        else
            testing::run(main, c.revisioned<json::Value>("DELETE", "/apps/" + id));
    }
    // Every control of the tweak page inside the window and uncut, and nothing scrolls.
    void expectEveryControlInView(const std::string& after) {
        SCOPED_TRACE("after " + after);
        ASSERT_EQ(face().page(), "tweak");
        ASSERT_TRUE(face().layoutSettled());
        QWidget& window = panel->panel();
        EXPECT_LE(window.height(), room);
        const QRect seen(QPoint(0, 0), window.size());
        std::vector<std::pair<std::string, QWidget*>> controls{{"undo and redo", &bar().undoRedo()},
                                                                {"inspector", &tweak().bands().inspector()},
                                                                {"open full editor", &tweak().openEditor()},
                                                                {"done", &tweak().done()}};
        for (const auto& [index, chip] : tweak().bands().chips()) {
            // The chips' row scrolls sideways: a chip counts where the row shows it.
            if (chip->visibleRegion().isEmpty()) continue;
            controls.emplace_back("chip " + std::to_string(index), chip);
        }
        for (const auto& [name, control] : controls) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(control->isVisible());
            const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
            EXPECT_TRUE(seen.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                                           << " in " << seen.height();
            // Nothing that holds it (the page area's viewport) cuts it from below.
            const QRect shown = control->visibleRegion().boundingRect();
            EXPECT_EQ(shown.top(), 0) << "cut by what holds it";
            EXPECT_EQ(shown.bottom(), control->rect().bottom()) << "cut by what holds it";
        }
        auto* inner = static_cast<QScrollArea*>(&face().pageArea());
        EXPECT_EQ(inner->verticalScrollBar()->maximum(), 0) << "the page scrolls in " << inner->height();
        EXPECT_FALSE(face().wholeScroll().scrolls());
    }
    // Three bands added, app rows coming and going while the tweak page shows, then the
    // first page, the sound page and back: every control of the tweak page stays in view.
    void walkBandsPagesAndAppRows() {
        const std::size_t apps = face().apps()->rows().size();
        tweakWithBand(250);
        expectEveryControlInView("the first band");
        addBand(1000);
        expectEveryControlInView("the second band");
        // An app row comes while the tweak page shows, and goes again.
        setAppLevel("com.example.away", -10);
        waitForApps(apps + 1);
        expectEveryControlInView("an app row came");
        addBand(4000);
        expectEveryControlInView("the third band");
        setAppLevel("com.example.away", std::nullopt);
        waitForApps(apps);
        expectEveryControlInView("the app row went");
        // To the first page, the sound page and back, with a row coming while they show.
        press(tweak().done());
        ASSERT_EQ(face().page(), "glance");
        setAppLevel("com.example.away", -10);
        waitForApps(apps + 1);
        ASSERT_TRUE(face().pluginsRow());
        press(face().pluginsRow()->plugins());
        ASSERT_EQ(face().page(), "sound");
        setAppLevel("com.example.away", std::nullopt);
        waitForApps(apps);
        press(face().pluginsRow()->back());
        ASSERT_EQ(face().page(), "glance");
        clickGraph();
        ASSERT_EQ(face().page(), "tweak");
        ASSERT_EQ(tweak().bands().chips().size(), bands());
        // Its click on an empty spot picked no band: the user picks one.
        press(*tweak().bands().chips().back().second);
        ASSERT_TRUE(until([&] {
            settleAll();
            return tweak().bands().inspector().isVisible();
        }));
        expectEveryControlInView("the pages switched");
        setAppLevel("com.example.away", -10);
        waitForApps(apps + 1);
        expectEveryControlInView("the row came back");
    }
};

TEST_F(EditorPagesOnASmallScreen, TheTweakPageShowsEveryControlWithoutScrolling) {
    openSmall();
    tweakWithBand(250);
    expectEveryControlInView("a band added");
    press(tweak().done());
    EXPECT_EQ(face().page(), "glance");
    // Back on the first page the volume row and the apps' list have their room again.
    EXPECT_TRUE(until([&] {
        settleAll();
        return face().apps()->isVisible() && face().apps()->list().height() > 0 && face().volumeRow()->isVisible();
    }));
}

TEST_F(EditorPagesOnASmallScreen, BandsPagesAndAppRowsComingAndGoingLeaveTheTweakPageWhole) {
    openSmall();
    walkBandsPagesAndAppRows();
}

// The same on a real 1366 × 768 screen under a window manager (openbox), which frames
// and places the panel: its room is what that screen leaves below the panel's top.
TEST_F(EditorPagesOnASmallScreen, OnARealSmallScreenUnderOpenboxTheTweakPageStaysWhole) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 1366, 768));
    testing::WindowManager openbox(std::getenv("DISPLAY"));
    ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
    openSmall(screen->availableGeometry().bottom() + 1);
    walkBandsPagesAndAppRows();
}

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
