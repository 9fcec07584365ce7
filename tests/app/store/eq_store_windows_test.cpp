// The store's panel: what opening and closing it clears, ends and reports, and the appearance
// and graph colours as the settings choose them.
#include <gtest/gtest.h>

#include "tests/app/daemon_says.h"
#include "tests/app/scripted_store.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/enabled_switch.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using korvel::app::testing::ScriptedStore;
using korvel::app::testing::daemonLists;

namespace {
// Checks what opening and closing the panel does to the rest of the store, and that appearance and
// graph colours are written to the defaults. The tests act through panelSource() and
// settingsSource() and look at the results in the plugins, compare and editing domains and in the
// captured events. Order matters in the panel test: edits need a selected preset and an open
// editor, and the hold and the switching must happen before the close that ends them.
struct StoreWindows : ScriptedStore {};
}  // namespace

TEST_F(StoreWindows, ThePanelClearsWhatWasSwitchedOnAndClosingItEndsCompareAndReportsEdits) {
    int turnedOnNotices = 0;
    // Counts notifications and not contents, so that a needless write of an equal value would show
    // up.
    Observation watched = store->plugins.turnedOnNow().observe([&] { ++turnedOnNotices; });
    store->panelSource().windows->setOpen(true);
    EXPECT_EQ(turnedOnNotices, 0);  // already empty: nothing written
    // Noted while the panel is open, so the set is filled when the panel opens again and has
    // something to clear.
    store->plugins.note("tone", true);
    store->panelSource().windows->setOpen(false);
    store->panelSource().windows->setOpen(false);  // already closed: nothing at all
    EXPECT_TRUE(captured.empty());
    store->panelSource().windows->setOpen(true);
    EXPECT_TRUE(store->plugins.turnedOnNow().peek().empty());

    // Four edits of a graphic preset in an open editor, then a hold to compare.
    daemonLists(*store, {Preset{.id = "g", .kind = Kind::graphic, .bands = {Band{}, Band{.frequency = 1000}}}});
    store->stateMerge.select("g");
    store->editing.editorOpened();
    // The edits come out as gain, q (the bandwidth), drag (frequency and gain together) and gain
    // again. That makes four gestures but three kinds of change, spread over two bands.
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 1; }));
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].bandwidth = 2; }));
    ASSERT_TRUE(store->edit(false, [](Preset& p) {
        p.bands[1].frequency = 2000;
        p.bands[1].gain = 3;
    }));
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[1].gain = 4; }));
    store->compare.hold();
    ASSERT_TRUE(store->compare.comparing().peek());
    // The EQ switched three times in a row: an A/B comparison.
    for (bool on : {false, true, false}) store->enabledSwitch().set(on);
    ASSERT_TRUE(store->enabledSwitch().compared().peek());
    // Drops the events from the editing and switching above, so that only what the close reports
    // is left.
    captured.clear();
    store->panelSource().windows->setOpen(false);
    // The past switches must go too, or the first ones after reopening would count towards the old
    // comparison.
    EXPECT_TRUE(store->enabledSwitch().toggles.empty());
    EXPECT_FALSE(store->enabledSwitch().compared().peek());
    EXPECT_FALSE(store->compare.comparing().peek());
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], (AnalyticsEvent{"preset_edited",
                                           {{"kind", "graphic"},
                                            {"gestures", 4},
                                            {"changes", {"drag", "gain", "q"}},
                                            {"bands", 2}}}));
    // Closing has already reported the edits and used them up, so asking again must send nothing.
    store->editing.sendEdits();
    EXPECT_EQ(captured.size(), 1u);
}

TEST_F(StoreWindows, AppearanceAndGraphColoursAreKeptInTheDefaults) {
    std::vector<WindowsDomain::Appearance> applied;
    // The check sits inside the callback because only there can the order be seen; after the call,
    // the setting would be stored either way.
    store->windows.applyAppearance = [&](WindowsDomain::Appearance a) {
        applied.push_back(a);
        EXPECT_EQ(store->outside.defaults->text("appearance"), "dark");  // written before it is applied
    };
    store->settingsSource().choices->chooseAppearance(WindowsDomain::Appearance::dark);
    // Proves that the callback ran at all, without which its own check would be skipped unnoticed.
    EXPECT_EQ(applied.size(), 1u);

    // The result is a generation that grows with each choice, 1 and then 2, and is stored beside
    // the colour.
    EXPECT_EQ(store->windows.setGraphColours(WindowsDomain::GraphColours::one), 1);
    EXPECT_EQ(store->windows.graphColours().peek(), WindowsDomain::GraphColours::one);
    EXPECT_EQ(store->outside.defaults->text("graphColours"), "one");
    EXPECT_EQ(store->windows.setGraphColours(WindowsDomain::GraphColours::perBand), 2);
    EXPECT_EQ(store->outside.defaults->integer("graphColoursGeneration"), 2);
}
