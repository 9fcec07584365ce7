// The windows and their tips, the windows domain alone: tips placed through the surfaces'
// choices and the views' reports, each window's opening forgetting only its own when it
// closes, the one-time tips brought back, and the looks read from the user's defaults and
// kept there.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/windows_domain.h"
#include "app/support/defaults.h"
#include "tests/app/store/domains/fake_store_shared.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using korvel::app::testing::band;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::preset;

namespace {

struct WindowsAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    // Twelve flat bands: too many for the panel. While the limiter is busy the overall
    // level's tip comes first.
    Preset inView = preset("p1", std::vector<Band>(12, band(1000)));
    bool limiterBusy = false;
    std::vector<std::string> handed;
    bool syncTakes = false;
    WindowsDomain windows{shared, WindowsDomain::Reads{[this](std::optional<Preset> p, bool) {
                                                           TipState s;
                                                           s.preset = p.value_or(inView);
                                                           s.limiterBusy = limiterBusy;
                                                           return s;
                                                       },
                                                       [this] { return std::optional(inView); },
                                                       [] { return std::vector<std::string>{}; },
                                                       [this](const char* scheme, std::int64_t generation) {
                                                           handed.push_back(scheme + std::to_string(generation));
                                                           return syncTakes;
                                                       }}};

    // The tip the surface offers now, reported drawn by its view.
    ShownTip drawn(TipSurface::Kind kind) {
        std::optional<ShownTip> tip = windows.lineTip(TipSurface{.kind = kind});
        EXPECT_TRUE(tip);
        if (!tip) return {};
        windows.tipShown(*tip);
        return *tip;
    }
};

}  // namespace

TEST_F(WindowsAlone, ClosingAWindowForgetsOnlyTheTipsOfItsOpening) {
    windows.opened(TipWindow::panel);  // opening 1
    const ShownTip onPanel = drawn(TipSurface::Kind::glance);
    EXPECT_EQ(onPanel.tip, "BND-13");
    EXPECT_EQ(onPanel.opening, 1);
    for (int i = 0; i < 10; ++i) {  // openings 2 to 11
        windows.opened(TipWindow::onboarding);
        windows.closed(TipWindow::onboarding);
    }
    limiterBusy = true;
    windows.opened(TipWindow::editor);  // opening 12, kept apart from 1
    const ShownTip onEditor = drawn(TipSurface::Kind::editor);
    EXPECT_EQ(onEditor.tip, "PRE-06");
    EXPECT_EQ(windows.keeping(), (std::set<std::string>{onPanel.key, onEditor.key}));
    EXPECT_EQ(windows.tipsSeen(), (std::set<std::string>{"1|BND-13", "12|PRE-06"}));
    EXPECT_TRUE(windows.tipOnScreen(onPanel));
    EXPECT_TRUE(windows.tipShownNow("PRE-06"));
    windows.tipHeeded("PRE-06");
    EXPECT_FALSE(windows.tipOnScreen(onEditor));
    EXPECT_EQ(windows.tipsActed(), (std::set<std::string>{"12|PRE-06"}));

    windows.closed(TipWindow::panel);
    EXPECT_EQ(windows.openings().peek(), (std::map<TipWindow, std::int64_t>{{TipWindow::editor, 12}}));
    EXPECT_EQ(windows.tipsOnScreen().size(), 1u);
    EXPECT_EQ(windows.tipReports().size(), 1u);
    EXPECT_EQ(windows.tipsSeen(), (std::set<std::string>{"12|PRE-06"}));
    EXPECT_EQ(windows.keeping(), (std::set<std::string>{onEditor.key}));
    EXPECT_FALSE(windows.tipOnScreen(onPanel));
    windows.tipShown(onPanel);  // a report from the closed opening changes nothing
    EXPECT_EQ(windows.tipsOnScreen().size(), 1u);

    windows.closed(TipWindow::onboarding);  // not open: nothing changes
    EXPECT_EQ(windows.openings().peek().size(), 1u);
    windows.opened(TipWindow::panel);
    EXPECT_EQ(windows.openings().peek().at(TipWindow::panel), 13);  // numbers only grow
}

TEST_F(WindowsAlone, AViewsReportsAreCountedAndTheTipLeavesWithTheLast) {
    windows.opened(TipWindow::panel);
    const ShownTip tip = drawn(TipSurface::Kind::glance);
    windows.tipShown(tip);  // a second view draws it too
    EXPECT_EQ(windows.tipReports().at(tip.surface), 2);
    ShownTip other = tip;
    other.tip = "PRE-06";
    windows.tipShown(other);  // not the surface's choice: a stale report
    windows.tipHidden(other);
    EXPECT_EQ(windows.tipsOnScreen().at(tip.surface), tip);
    windows.tipHidden(tip);
    EXPECT_TRUE(windows.tipShownNow("BND-13"));
    windows.tipHidden(tip);
    EXPECT_TRUE(windows.tipsOnScreen().empty());
    EXPECT_TRUE(windows.tipReports().empty());
}

TEST_F(WindowsAlone, ShowTipsAgainBringsBackTheOneTimeTipsEverywhere) {
    MemoryDefaults defaults;
    windows.opened(TipWindow::panel);
    drawn(TipSurface::Kind::glance);
    shared.defaults = &defaults;
    defaults.set("tips.shown", nlohmann::json{{"BND-13", 1}, {"PRE-06|p1", 3}});
    defaults.set("tips.newDay", "2026-1-1");
    windows.showTipsAgain();
    EXPECT_EQ(*defaults.value("tips.shown"), (nlohmann::json{{"PRE-06|p1", 3}}));
    EXPECT_FALSE(defaults.text("tips.newDay"));
    EXPECT_TRUE(windows.keeping().empty());
    EXPECT_TRUE(windows.tipsShown().peek().empty());
    EXPECT_TRUE(windows.tipsOnScreen().empty());
}

TEST_F(WindowsAlone, TheLooksAreReadFromTheDefaultsAndKeptThere) {
    MemoryDefaults defaults;
    defaults.set("showClipping", false);
    defaults.set("appearance", "dark");
    defaults.set("graphColours", "one");
    defaults.set("graphColoursGeneration", 4);
    shared.defaults = &defaults;
    windows.readDefaults();
    EXPECT_FALSE(windows.showClipping().peek());
    EXPECT_EQ(windows.appearance().peek(), WindowsDomain::Appearance::dark);
    EXPECT_EQ(windows.graphColours().peek(), WindowsDomain::GraphColours::one);
    EXPECT_EQ(windows.graphColoursGeneration(), 4);

    std::vector<WindowsDomain::Appearance> applied;
    windows.applyAppearance = [&](WindowsDomain::Appearance a) {
        applied.push_back(a);
        EXPECT_EQ(defaults.text("appearance"), "light");  // written before it is applied
    };
    windows.chooseAppearance(WindowsDomain::Appearance::light);
    EXPECT_EQ(applied, (std::vector<WindowsDomain::Appearance>{WindowsDomain::Appearance::light}));
    windows.chooseShowClipping(true);
    EXPECT_EQ(defaults.boolean("showClipping"), true);

    // The user's choice goes to the settings sync, or waits with its time when none takes it.
    EXPECT_EQ(windows.setGraphColours(WindowsDomain::GraphColours::perBand), 5);
    EXPECT_EQ(handed, (std::vector<std::string>{"perBand5"}));
    EXPECT_EQ(defaults.text("graphColours"), "perBand");
    EXPECT_EQ(defaults.integer("graphColoursGeneration"), 5);
    EXPECT_TRUE(defaults.value("graphColoursChosen"));
    // Synced colours answering an older choice change nothing; the current one's apply.
    const WindowsDomain::Synced stale{4};
    EXPECT_EQ(windows.setGraphColours(WindowsDomain::GraphColours::one, stale), std::nullopt);
    EXPECT_EQ(windows.graphColours().peek(), WindowsDomain::GraphColours::perBand);
    EXPECT_EQ(windows.setGraphColours(WindowsDomain::GraphColours::one, WindowsDomain::Synced{5}), 6);
    EXPECT_EQ(windows.graphColours().peek(), WindowsDomain::GraphColours::one);
    EXPECT_EQ(handed.size(), 1u);  // not handed back to the sync
}
