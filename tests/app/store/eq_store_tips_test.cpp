// The store's tips: the line tip of each surface for the preset in view, the cards' tips,
// the onboarding tip, and the reports of tips drawn and hidden, which count a one-time tip
// in the ledger once per window opening and drop stale reports.
#include <gtest/gtest.h>

#include "app/store/tips/tips.h"
#include "tests/app/calendar_day.h"
#include "tests/app/daemon_says.h"
#include "tests/app/scripted_store.h"
#include "tests/app/store/preset_values.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/tip_reads.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/panel_source.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using namespace korvel::app::testing;

namespace {
namespace eq_store_tips_test {

struct StoreTips : ScriptedStore {
    void SetUp() override {
        ScriptedStore::SetUp();
        store->outside.defaults = std::make_shared<MemoryDefaults>();
        // The ledger counts by the local day: one day of the calendar for the whole test.
        store->outside.clock = [] { return localNoon(2026, 3, 14); };
        store->stateMerge.apply(daemonState("", 1), false);  // the EQ is on
        ASSERT_TRUE(store->health.enabled().peek());
    }
    // The daemon lists and plays `preset`; the user selects band `selected` of it.
    void inView(const Preset& preset, std::optional<int> selected = std::nullopt) {
        daemonLists(*store, {preset});
        store->stateMerge.select(preset.id);
        store->editing.selectBand(selected);
    }
    std::int64_t shownCount(const std::string& key) {
        auto stored = store->outside.defaults->value("tips.shown");
        return stored && stored->contains(key) ? (*stored)[key].get<std::int64_t>() : 0;
    }
};

TEST_F(StoreTips, TheLineTipFollowsThePresetInViewAndItsSurface) {
    EXPECT_FALSE(store->windows.lineTip({TipSurface::Kind::glance}));  // nothing in view
    Preset boomy = preset("p", {band(100, 9)});
    boomy.autoPreamp = true;
    inView(boomy, 0);
    store->panelSource().windows->setOpen(true);
    const auto glance = store->windows.lineTip({TipSurface::Kind::glance});
    ASSERT_TRUE(glance);
    EXPECT_EQ(glance->tip, "BND-04");
    EXPECT_EQ(glance->band, 0);
    EXPECT_EQ(glance->opening, store->windows.openings().peek().at(TipWindow::panel));
    // A band's tip belongs to the glance page: the tweak page and the editor show none.
    EXPECT_FALSE(store->windows.lineTip({TipSurface::Kind::tweak}));
    EXPECT_FALSE(store->windows.lineTip({TipSurface::Kind::editor}));
    // Many bands in the panel: the one-time tip, once a day for a new one.
    std::vector<Band> many(12, band(1000, 1));
    Preset crowded = preset("c", many);
    crowded.autoPreamp = true;
    inView(crowded);
    EXPECT_EQ(store->windows.lineTip({TipSurface::Kind::tweak})->tip, "BND-13");
    // The editor has room, and says how many bands have tips (their boosts stack up).
    EXPECT_EQ(store->windows.lineTip({TipSurface::Kind::editor})->text, "12 bands have tips. Select one to see it.");
}

TEST_F(StoreTips, ThePanelsAdviceIsTheLineTipThenOneLinePerBand) {
    EXPECT_TRUE(store->windows.advice({TipSurface::Kind::glance}).empty());  // nothing in view
    Preset p = preset("p", {band(3000, 5), band(100, 9)});
    p.global = 2;
    inView(p);
    store->panelSource().windows->setOpen(true);
    const auto advice = store->windows.advice({TipSurface::Kind::tweak});
    ASSERT_EQ(advice.size(), 3u);
    EXPECT_FALSE(advice[0].band);
    EXPECT_TRUE(advice[0].message.starts_with("Peaks reach +"));
    EXPECT_TRUE(advice[0].warns);  // a lasting line tip warns
    EXPECT_EQ(advice[1].band, 0);
    EXPECT_EQ(advice[1].message, "Adds bite, but turns harsh at volume.");
    EXPECT_EQ(advice[2].band, 1);
}

TEST_F(StoreTips, AOneTimeTipIsCountedOncePerOpeningAndStaleReportsChangeNothing) {
    std::vector<Band> many(12, band(1000, 1));
    Preset crowded = preset("c", many);
    crowded.autoPreamp = true;
    inView(crowded);
    store->panelSource().windows->setOpen(true);
    const ShownTip tip = *store->windows.lineTip({TipSurface::Kind::tweak});
    store->windows.tipShown(tip);
    store->windows.tipShown(tip);  // a second view draws it too
    EXPECT_EQ(shownCount("BND-13"), 1);
    EXPECT_EQ(store->windows.tipReports().at(tip.surface), 2);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].name, "tip_shown");
    // Still on screen after one view goes; gone after the second.
    store->windows.tipHidden(tip);
    EXPECT_TRUE(store->windows.tipsOnScreen().contains(tip.surface));
    store->windows.tipHidden(tip);
    EXPECT_FALSE(store->windows.tipsOnScreen().contains(tip.surface));
    // It stays the choice while the panel stays open, though the ledger retires it.
    EXPECT_EQ(store->windows.lineTip({TipSurface::Kind::tweak}), tip);
    // A report from an opening that ended changes nothing.
    store->panelSource().windows->setOpen(false);
    store->panelSource().windows->setOpen(true);
    store->windows.tipShown(tip);
    EXPECT_TRUE(store->windows.tipsOnScreen().empty());
    EXPECT_EQ(shownCount("BND-13"), 1);
    EXPECT_FALSE(store->windows.lineTip({TipSurface::Kind::tweak}));  // shown its one time
    store->windows.showTipsAgain();
    EXPECT_EQ(store->windows.lineTip({TipSurface::Kind::tweak})->tip, "BND-13");
}

TEST_F(StoreTips, TheCardsAndOnboardingHaveTheirOwnTips) {
    Plugins plugins;
    plugins.crossfeed = CrossfeedSettings{};
    plugins.crossfeed->level = Crossfeed::medium;
    plugins.widener = WidenerSettings{};
    store->plugins.showSettings(plugins);
    OutputProfile speakers{.uid = "spk", .kind = OutputKind::speakers};
    store->sound.outputCame(speakers, std::nullopt);
    store->panelSource().windows->setOpen(true);
    ASSERT_TRUE(store->plugins.stageRuns("crossfeed", false));
    const auto cards = store->windows.cardTips();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards.at("crossfeed").tip, "SND-04");
    EXPECT_EQ(cards.at("crossfeed").surface, (TipSurface{TipSurface::Kind::card, "crossfeed"}));
    EXPECT_EQ(store->windows.tipChoice({TipSurface::Kind::card, "crossfeed"}), cards.at("crossfeed"));
    EXPECT_FALSE(store->windows.tipChoice({TipSurface::Kind::card, "widener"}));
    store->windows.opened(TipWindow::onboarding);
    const auto onboarding = store->windows.tipChoice({TipSurface::Kind::onboarding});
    ASSERT_TRUE(onboarding);
    EXPECT_EQ(onboarding->tip, "NEW-37");
    // Hiding the onboarding tip ends the onboarding window's opening.
    store->windows.tipHidden(*onboarding);
    EXPECT_FALSE(store->windows.openings().peek().contains(TipWindow::onboarding));
}

TEST_F(StoreTips, TheRateFollowsTheTrackByTheModeAndThePlayingApp) {
    struct Case {
        std::optional<DacSyncMode> mode;
        std::optional<bool> appEntry;
        bool follows;
    };
    for (const Case& c : {Case{DacSyncMode::highest, std::nullopt, false}, Case{DacSyncMode::family, std::nullopt, false},
                          Case{DacSyncMode::match, std::nullopt, true}, Case{std::nullopt, std::nullopt, true},
                          Case{DacSyncMode::match, false, false}, Case{DacSyncMode::match, true, true}}) {
        Plugins plugins;
        plugins.dacSync = DacSyncSettings{};
        plugins.dacSync->mode = c.mode;
        if (c.appEntry) plugins.dacSync->apps = std::map<std::string, bool>{{"player", *c.appEntry}};
        store->plugins.showSettings(plugins);
        NowPlayingFormat playing;
        playing.app = "player";
        store->playback.adoptNowPlaying(playing);
        EXPECT_EQ(store->tipReads.tipState(std::nullopt, false).rateFollowsTrack, c.follows);
    }
    Plugins none;
    store->plugins.showSettings(none);
    EXPECT_FALSE(store->tipReads.tipState(std::nullopt, false).rateFollowsTrack);
    EXPECT_TRUE(store->tipReads.tipState(std::nullopt, false).bassSources.empty());
}

}  // namespace eq_store_tips_test
}  // namespace
