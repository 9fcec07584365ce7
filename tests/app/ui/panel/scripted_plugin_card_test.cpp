// Over a scripted source, the cards of stopped plugins offer "Try again" for their own
// plugin, and the DAC rate follower's rows follow its version and its apps.
#include "tests/app/ui/panel/panel_with_plugins_fixture.h"

namespace korvel::app {
namespace {
namespace panel_with_plugins_test {

// A card over a source the test scripts: the hosted plugins, the settings and what was sent.
struct ScriptedCard : ::testing::Test {
    // Handed to each card view, so it is declared with the state that has to outlive the views a
    // test makes.
    VirtualExecutor main;
    Observed<std::optional<Plugins>> plugins;
    Observed<std::vector<PluginInfo>> hosted;
    Observed<std::optional<std::string>> dacVersion;
    std::vector<std::string> retried;
    // Each entry is a whole copy of the settings after one edit, not just the field that changed.
    std::vector<DacSyncSettings> dacWrites;
    // The binding in make() reads and writes this flag. It starts true, so a card is asked to be
    // open from the start, and one that stays closed does so by its own rule.
    bool open = true;
    struct Cards final : QuietCards {
        ScriptedCard& test;
        explicit Cards(ScriptedCard& t) : test(t) {}
        std::optional<Plugins> plugins() override { return test.plugins.get(); }
        std::vector<PluginInfo> hostedPlugins() override { return test.hosted.get(); }
        void tryAgain(const std::string& id) override { test.retried.push_back(id); }
        std::optional<std::string> dacSyncVersion() override { return test.dacVersion.get(); }
        // A read, edit and write back: the edit works on a copy of the current settings, or on
        // defaults when there are none. The result is recorded and then published through
        // `plugins`, so the card's next read sees its own change as it would with a real store.
        void setDacSync(const std::function<void(DacSyncSettings&)>& edit) override {
            Plugins now = test.plugins.peek().value_or(Plugins{});
            DacSyncSettings settings = now.dacSync.value_or(DacSyncSettings{});
            edit(settings);
            test.dacWrites.push_back(settings);
            now.dacSync = settings;
            test.plugins.set(now);
        }
    } cards{*this};
    HeldView<PluginCardsView> source() { return HeldView<PluginCardsView>(cards, nullptr); }
    // The view's binding captures this fixture, so the view must be destroyed before it. Showing
    // the view and running the pending events come before any check, because isVisible() is false
    // for a widget whose window was never shown.
    std::unique_ptr<SoundCardView> make(SoundCard card) {
        auto view = std::make_unique<SoundCardView>(card, source(), main,
                                                    ui::Binding<bool>{[this] { return open; }, [this](const bool& now) { open = now; }});
        view->resize(380, 300);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
};

TEST_F(ScriptedCard, AStoppedPluginsCardOffersTryAgainForItsOwnPlugin) {
    struct Case {
        SoundCard card;
        std::optional<PluginInfo> hosted;
        QString status;
        bool warns;
    };
    // The first plugin brings its own message, which ends up in the status; the second has a state
    // alone. The third isn't hosted at all, which leaves the list empty and gives a plain status
    // without a warning.
    const Case cases[] = {
        {SoundCard::widener, PluginInfo{"widener", "1", "failed", "it crashed"}, "Stopped: it crashed", true},
        {SoundCard::dacSync, PluginInfo{"dac-sync", "1", "manual_retry"}, "Off: korvel started without it", true},
        {SoundCard::loudness, std::nullopt, "Not running", false},
    };
    for (const Case& c : cases) {
        hosted.set(c.hosted ? std::vector<PluginInfo>{*c.hosted} : std::vector<PluginInfo>{});
        auto view = make(c.card);
        EXPECT_EQ(view->status(), c.status);
        EXPECT_EQ(view->warning(), c.warns) << c.status.toStdString();
        EXPECT_FALSE(view->onOff().isVisible());
        EXPECT_FALSE(view->shownOpen());  // a stopped card never opens
        ASSERT_TRUE(view->tryAgain().isVisible());
        // The list would otherwise grow from case to case. Emptied here, the comparison after the
        // click proves exactly one request, with this card's id.
        retried.clear();
        QTest::mouseClick(&view->tryAgain(), Qt::LeftButton);
        EXPECT_EQ(retried, std::vector<std::string>{cardID(c.card)});
        EXPECT_EQ(view->accessibleValue(), c.status);
    }
}

TEST_F(ScriptedCard, TheRateFollowersRowsFollowItsVersionAndApps) {
    DacSyncSettings settings;
    settings.enabled = true;
    // One app is on and one off, so a switch that showed or wrote the wrong app's value would be
    // noticed.
    settings.apps = std::map<std::string, bool>{{"org.zed.player", true}, {"com.alpha.music", false}};
    settings.pauseS = DacSyncPause::after(-1);
    Plugins p;
    p.dacSync = settings;
    plugins.set(p);
    struct Case {
        std::optional<std::string> version;
        std::vector<QString> rows;
    };
    // 1.1.9 and 1.2.0 lie on either side of the version that brings the pause row, and an unknown
    // version counts as an older one. 1.3.0 adds no row, only a pause choice.
    const Case cases[] = {
        {std::nullopt, {"Rate", "Limit", "When idle", "Follow", ""}},
        {"1.1.9", {"Rate", "Limit", "When idle", "Follow", ""}},
        {"1.2.0", {"Rate", "Limit", "When idle", "Pause to switch", "Follow", ""}},
        {"1.3.0", {"Rate", "Limit", "When idle", "Pause to switch", "Follow", ""}},
    };
    for (const Case& c : cases) {
        dacVersion.set(c.version);
        auto view = make(SoundCard::dacSync);
        auto* controls = dynamic_cast<DacSyncControls*>(view->controls());
        ASSERT_TRUE(controls && view->shownOpen());
        EXPECT_EQ(controls->labels(), std::vector<QString>{"Rate"});  // only the rate until "More options"
        EXPECT_EQ(controls->more().text(), "More options");
        // Every round builds a new card, and each starts with the extra rows folded away, so they
        // have to be opened again.
        QTest::mouseClick(&controls->more(), Qt::LeftButton);
        EXPECT_EQ(controls->more().text(), "Fewer options");
        EXPECT_EQ(controls->labels(), c.rows) << c.version.value_or("none");
        // The apps in plain string order, whatever their names.
        ASSERT_TRUE(controls->follows("com.alpha.music") && controls->follows("org.zed.player"));
        EXPECT_EQ(controls->followed(), (std::vector<std::string>{"com.alpha.music", "org.zed.player"}));
        EXPECT_FALSE(static_cast<ui::Toggle*>(controls->follows("com.alpha.music"))->isOn());
        // A pause of no time at all (or less) reads "Off".
        if (auto* pause = dynamic_cast<ui::PopUpListButton*>(controls->popUp("Pause to switch"))) {
            // Reached only where the row exists: for no version and 1.1.9 the cast gives null.
            EXPECT_EQ(pause->accessibleValue(), "Off");
        }
        auto* rate = dynamic_cast<ui::PopUpListButton*>(controls->popUp("Rate"));
        ASSERT_TRUE(rate);
        EXPECT_EQ(rate->accessibleValue(), "Track's rate");  // no mode yet
    }
    // "Auto" follows "Off" only from 1.3.0.
    std::vector<QString> labels;
    for (const auto& [pause, label] : DacSyncControls::pauseChoices(true)) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<QString>{"Off", "Auto", "0.5 s", "1 s", "1.5 s", "2 s", "3 s", "5 s"}));
    // The eight choices above less "Auto".
    EXPECT_EQ(DacSyncControls::pauseChoices(false).size(), 7u);
    EXPECT_EQ(DacSyncControls::pauseChoices(false)[0].first, DacSyncPause::after(0));
    // A follow switch writes that app alone.
    auto view = make(SoundCard::dacSync);
    // The version is still 1.3.0 from the last round.
    auto* controls = dynamic_cast<DacSyncControls*>(view->controls());
    QTest::mouseClick(&controls->more(), Qt::LeftButton);
    dacWrites.clear();
    QWidget* alpha = controls->follows("com.alpha.music");
    // The press lands 10 pixels in from the right edge at half height: in a row 300 by 40, at
    // (290, 20).
    QTest::mouseClick(alpha, Qt::LeftButton, {}, QPoint(alpha->width() - 10, alpha->height() / 2));
    ASSERT_EQ(dacWrites.size(), 1u);
    // The whole map is compared: com.alpha.music turns from false to true, and org.zed.player must
    // still be there, unchanged.
    EXPECT_EQ(dacWrites[0].apps, (std::map<std::string, bool>{{"org.zed.player", true}, {"com.alpha.music", true}}));
}

}  // namespace panel_with_plugins_test
}  // namespace
}  // namespace korvel::app
