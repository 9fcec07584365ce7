// The panel's editing pages as a user meets them, on an X server against the real korveld:
// the graph opens the tweak page and "Done" or Escape goes back; the preset pop-up lists
// the presets of the playing one's kind and plays the one picked; the add button, the
// band's cells, undo and redo edit the preset on the daemon; the EQ type side list
// switches to a 10-band preset whose faders land on the daemon; a preset is renamed in
// place.
#include "app/store/sources/presets_source.h"
#include "tests/app/ui/panel/editor_pages_fixture.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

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
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presetsSource()->setMode(Kind::parametric);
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
    if (store->presets.draft().peek()->kind == Kind::graphic) store->presetsSource()->setMode(Kind::parametric);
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
    store->presetsSource()->select(builtin);  // chosen as the user does, so the daemon plays it too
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

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
