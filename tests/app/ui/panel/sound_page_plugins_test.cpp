// The sound page's plugins over the real korveld: the focus follows the card that opens or
// stops, the page scrolls inside itself, the see-all row, the plugins-off notice, the restart
// banner, and the auto presets' note shows while their choices are being saved.
#include "tests/app/ui/panel/panel_with_plugins_fixture.h"
#include "app/ui/panel/volume_row.h"

namespace korvel::app {
namespace {
namespace panel_with_plugins_test {

TEST_F(PanelWithPlugins, TheFocusFollowsTheCardThatOpensOrStopsRunning) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    SoundCardView& widener = card(SoundCard::widener);
    QWidget& window = panel->panel();
    ui::Control& seeAll = face().drawer().seeAll();
    // Opening a card while none is open (as an accessibility press does) leaves the focus.
    seeAll.setFocus();
    settleAll();
    crossfeed.toggle();
    settleAll();
    EXPECT_TRUE(crossfeed.shownOpen());
    EXPECT_EQ(window.focusWidget(), &seeAll);
    // Opening another closes the first and takes the focus to its row.
    widener.toggle();
    settleAll();
    EXPECT_FALSE(crossfeed.shownOpen());
    EXPECT_EQ(window.focusWidget(), &widener);
    // The open card's plugin goes: the card closes, the focus stays on its row.
    auto without = [&](auto drop) {
        Plugins p = *store->plugins.plugins().peek();
        drop(p);
        store->plugins.showSettings(p);
        main.runUntilIdle();
        QCoreApplication::processEvents();
        main.runUntilIdle();
    };
    without([](Plugins& p) { p.widener.reset(); });
    EXPECT_EQ(panel->model.openPlugin.peek(), std::nullopt);
    EXPECT_EQ(window.focusWidget(), &widener);
    // A card without controls that was open goes: the focus moves on to the next card with
    // controls in the old order (the crossfeed after the loudness).
    panel->model.openPlugin.set(SoundCard::loudness);
    main.runUntilIdle();
    without([](Plugins& p) { p.loudness.reset(); });
    EXPECT_EQ(panel->model.openPlugin.peek(), std::nullopt);
    EXPECT_EQ(window.focusWidget(), &crossfeed);
}

TEST_F(PanelWithPlugins, TheSoundPageScrollsInsideItselfOnlyWhenTwoCardsFitBesideTheRest) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    // Every app the daemon lists has its row (a late one would move the rest's height).
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().apps()->rows().size() == get("/apps")["apps"].size();
    }));
    QWidget& pages = face().pageArea();
    ui::PanelScroll& whole = face().wholeScroll();
    auto room = [&](std::optional<int> most) {  // a screen that leaves the panel this much
        panel->model.windowHeight.set(most);
        panel->panel().fit(most);
        settleAll();
    };
    // Unbounded, the page area is as tall as the page; the rest of the panel is pinned.
    room(std::nullopt);
    const int natural = pages.height();
    const int pinned = face().heightForWidth(PanelModel::width) - natural;
    ASSERT_GT(natural, 300);
    EXPECT_FALSE(whole.scrolls());
    // Nor does the page area scroll then: it holds its page whole.
    auto* inner = static_cast<QScrollArea*>(&pages);
    EXPECT_EQ(inner->verticalScrollBar()->maximum(), 0) << "always " << static_cast<ui::PanelScroll&>(pages).always();
    // Room for the rest and 300 points: the page area scrolls inside that, the whole face
    // does not, and the graph and the plugins row above it stay where they are however far
    // the page area scrolls.
    room(pinned + 300);
    EXPECT_EQ(pages.height(), 300);
    EXPECT_FALSE(whole.scrolls());
    EXPECT_EQ(panel->panel().targetHeight(), pinned + 300);
    PluginsRow* row = face().pluginsRow();
    ASSERT_TRUE(row);
    EXPECT_LE(face().pinned().geometry().bottom(), row->geometry().top());
    EXPECT_LE(row->geometry().bottom(), pages.geometry().top());
    const QPoint rowAt = row->mapTo(&face(), QPoint(0, 0));
    inner->verticalScrollBar()->setValue(inner->verticalScrollBar()->maximum());
    settleAll();
    EXPECT_GT(inner->verticalScrollBar()->value(), 0);
    EXPECT_EQ(row->mapTo(&face(), QPoint(0, 0)), rowAt);
    EXPECT_TRUE(row->plugins().isVisible() || row->back().isVisible());
    // Room for less than two closed cards (each at least "Try again" high) beside the
    // rest: the bottom stack (the volume row, its divider and the apps) gives them its
    // room, and the page area scrolls inside what that leaves; the face stays whole.
    ASSERT_TRUE(face().laidOut());
    const int fixed = face().laidOut()->fixed;
    int cards = 0;
    for (int card : face().laidOut()->rows) cards += card;
    ASSERT_GT(pinned, fixed + cards) << "the bottom stack is too short to give the cards room";
    room(pinned + 20);
    EXPECT_FALSE(whole.scrolls());
    EXPECT_FALSE(face().volumeRow()->isVisible());
    EXPECT_FALSE(face().apps()->isVisible());
    EXPECT_EQ(pages.height(), pinned + 20 - fixed);
    EXPECT_EQ(panel->panel().targetHeight(), pinned + 20);
    // Room for less than two closed cards even beside the rows that always show: the page
    // keeps its height and the whole face scrolls instead, so that the footer at its end
    // can still be brought into the window.
    room(fixed + cards - 20);
    EXPECT_EQ(pages.height(), natural);
    EXPECT_TRUE(whole.scrolls());
    EXPECT_EQ(panel->panel().targetHeight(), fixed + cards - 20);
    QScrollBar* bar = whole.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), fixed + natural - whole.viewport()->height());
    bar->setValue(bar->maximum());
    settleAll();
    const int footer = face().footer().mapTo(whole.viewport(), QPoint(0, 0)).y();
    EXPECT_GE(footer, 0);
    EXPECT_EQ(footer + face().footer().height(), whole.viewport()->height());
    // Scrolled, the face keeps its rounded corners and its edge line: the scroll is kept
    // inside them, and the window's pixels at the face's bottom corners are not a row's.
    const QRect faceRect = panel->panel().face();
    const QRegion kept = whole.mask();
    ASSERT_FALSE(kept.isEmpty());
    const QRect view = whole.rect();
    for (const QPoint corner : {view.topLeft(), view.topRight(), view.bottomLeft(), view.bottomRight()})
        EXPECT_FALSE(kept.contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_FALSE(kept.contains(QPoint(view.center().x(), view.bottom()))) << "the edge line at the foot is covered";
    EXPECT_TRUE(kept.contains(QPoint(view.center().x(), view.bottom() - 1)));
    bar->setValue(bar->maximum() / 2);
    settleAll();
    const QImage drawn = panel->panel().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (const QPoint corner : {faceRect.bottomLeft(), faceRect.bottomRight()})
        EXPECT_LT(qAlpha(drawn.pixel(corner)), 255) << "a row drawn over the face's corner " << corner.x() << "," << corner.y();
    // A window too short even for the pinned parts: nothing is cut, the face scrolls.
    room(pinned / 2);
    EXPECT_TRUE(whole.scrolls());
    EXPECT_FALSE(whole.mask().contains(whole.rect().bottomLeft()));
    EXPECT_EQ(bar->maximum(), fixed + natural - pinned / 2);
    // The tweak page has no floor of cards; short of room it takes the volume row's and
    // the apps' room first, and scrolls inside what that gives it.
    panel->model.move(PanelState::tweak);
    room(std::nullopt);
    EXPECT_FALSE(whole.scrolls());
    EXPECT_TRUE(whole.mask().isEmpty()) << "a face that no longer scrolls is clipped no more";
    const int tweak = pages.height();
    const int pinnedTweak = face().heightForWidth(PanelModel::width) - tweak;
    ASSERT_GT(tweak, 20);
    room(pinnedTweak + 20);
    EXPECT_FALSE(face().apps()->isVisible());
    EXPECT_GT(pages.height(), 20);
    EXPECT_LE(face().heightForWidth(PanelModel::width), pinnedTweak + 20);
    EXPECT_FALSE(whole.scrolls());
}

TEST_F(PanelWithPlugins, TheSeeAllRowSaysWhereThePluginsAreManagedAndOpensThatTab) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    SeeAllRow& row = face().drawer().seeAll();
    EXPECT_EQ(row.accessibleName(), "See all plugins");
    EXPECT_EQ(row.objectName(), "plugins.see-all");
    EXPECT_EQ(row.line(), "Manage in Settings");
    EXPECT_EQ(row.accessibleDescription(), row.line());
    // Two lines, a card row's inset above and below.
    EXPECT_GT(row.height(), 2 * row.fontMetrics().height());
    ui::testing::expectMatchesReference(row.grab().toImage(), "see-all-row-light", "panel");
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.rect().center());
    settleAll();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::plugins);
}

TEST_F(PanelWithPlugins, ThePluginsOffNoticeComesAndGoesWithTheWaitingPlugins) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    PluginsOffNotice& notice = face().drawer().pluginsOffNotice();
    EXPECT_TRUE(notice.isHidden());
    const std::vector<PluginInfo> before = store->plugins.hostedPlugins().peek();
    std::vector<PluginInfo> waiting = before;
    for (PluginInfo& plugin : waiting)
        if (plugin.id == "loudness") plugin.state = "manual_retry";
    ASSERT_NE(waiting, before);
    // A plugin waits: the notice comes in on the panel's frames.
    store->plugins.received(waiting);
    runStill();
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.namesLine(), "Off: Loudness");
    EXPECT_TRUE(ui::revealing(&notice));
    settleAll();
    EXPECT_FALSE(ui::revealing(&notice));
    // None waits any more: it fades out where it was.
    store->plugins.received(before);
    runStill();
    EXPECT_TRUE(notice.isHidden());
    EXPECT_NE(ui::going(notice.parentWidget()), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(notice.parentWidget()), nullptr);
}

TEST_F(PanelWithPlugins, TheRestartBannerNamesWaitingPluginVersionsUntilKorveldHasRestarted) {
    open();
    settleAll();
    auto bannerShown = [&] { return !face().restartBanner().isHidden(); };
    EXPECT_FALSE(bannerShown());

    // korveld's list says a newer Loudness waits to be loaded, and one of another maker's
    // plugins too; a newer Speaker widener that was refused waits for nothing.
    std::vector<PluginInfo> listed = store->plugins.hostedPlugins().peek();
    bool loudness = false;
    for (PluginInfo& plugin : listed) {
        if (plugin.id == "loudness") {
            plugin.update = PluginUpdate{"2.0", std::nullopt};
            loudness = true;
        }
        if (plugin.id == "widener") plugin.update = PluginUpdate{"2.0", "plugin widener: bad library"};
    }
    ASSERT_TRUE(loudness);
    listed.push_back(PluginInfo{"acme.delay", "1.0", "ready", std::nullopt, false, PluginUpdate{"1.1", std::nullopt}});
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    store->plugins.received(listed);
    settleAll();
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(face().restartBanner().text(), "Loudness and acme.delay changed: restart korvel to finish.");
    QLocale::setDefault(before);

    // While korveld is away the banner stays; korveld started again on the same data loads
    // what waited, and the banner goes once the store meets the new run.
    const std::uint16_t port = daemon->port();
    ASSERT_TRUE(daemon->stop());
    ASSERT_TRUE(until([&] { return store->connectionLoop.connection().peek().state != EQStore::Connection::State::connected; }));
    settleAll();
    EXPECT_TRUE(bannerShown());
    daemon = korvel::testing::DaemonProcess::start({"--port", std::to_string(port), "--data", (dir.path() / "data").string(),
                                       "--plugins", KORVEL_BUNDLED_DIR},
                                      audio());
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    ASSERT_TRUE(until([&] {
        settleAll();
        return known() && store->restarts.list.peek().empty();
    })) << daemon->stderr_text();
    settleAll();
    EXPECT_FALSE(bannerShown());
}

TEST(SoundDrawerStop, TheFocusGoesToTheNearestCardWithControls) {
    using C = SoundCard;
    struct Case {
        C gone;
        std::vector<C> before, listed;
        SoundDrawer::Stop stop;
    };
    using Stop = SoundDrawer::Stop;
    const std::vector<C> all = {C::tone, C::crossfeed, C::widener, C::dacSync, C::convolver};
    const Case cases[] = {
        {C::crossfeed, {C::tone, C::crossfeed, C::widener}, all, Stop::of(C::crossfeed)},
        {C::loudness, {C::tone, C::loudness, C::crossfeed, C::linearPhase}, all, Stop::of(C::crossfeed)},
        {C::linearPhase, {C::crossfeed, C::loudness, C::linearPhase}, all, Stop::of(C::crossfeed)},  // wraps
        {C::loudness, {C::loudness, C::linearPhase}, all, Stop::of(C::tone)},
        {C::loudness, {C::loudness, C::crossfeed}, {}, Stop::link()},
        {C::limiter, {}, all, Stop::of(C::tone)},
    };
    for (const Case& c : cases) EXPECT_EQ(SoundDrawer::stop(c.gone, c.before, c.listed), c.stop) << cardID(c.gone);
}

TEST(PluginsOffNoticeNames, EachWaitingPluginByItsCardsTitleElseItsNameElseItsID) {
    auto plugin = [](std::string id, std::optional<std::string> state) {
        PluginInfo info;
        info.id = std::move(id);
        info.state = std::move(state);
        return info;
    };
    struct Case {
        std::vector<PluginInfo> hosted;
        QString names;
    };
    const Case cases[] = {
        {{}, ""},
        {{plugin("loudness", "running")}, ""},
        {{plugin("crossfeed", "manual_retry")}, "Crossfeed"},
        {{plugin("dac-sync", "manual_retry"), plugin("remote", "manual_retry")}, "RER odud and Phone remote"},
        {{plugin("widener", "manual_retry"), plugin("tone", "failed"), plugin("remote", "manual_retry"),
          plugin("acme.delay", "manual_retry")},
         "Speaker widener, Phone remote, and acme.delay"},
    };
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases) EXPECT_EQ(PluginsOffNotice::names(c.hosted), c.names) << c.names.toStdString();
    QLocale::setDefault(before);
    EXPECT_EQ(SoundDrawer::seeAllLine(), "Manage in Settings");
}

TEST_F(PanelWithPlugins, TheAutoPresetsNoteShowsWhileTheirChoicesAreSaved) {
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        const auto& p = store->plugins.plugins().peek();
        return p && p->contextEQ;
    }));
    EXPECT_EQ(face().contextNote(), "");
    store->context.suspendAssignments();  // a full read begins
    settleAll();
    EXPECT_EQ(face().contextNote(), "Saving auto presets…");
    store->context.resumeAfterRead();
    settleAll();
    EXPECT_EQ(face().contextNote(), "");
}

TEST_F(PanelWithPlugins, TheAutoPresetsRowsStandAboveEveryPage) {
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        const auto& p = store->plugins.plugins().peek();
        return p && p->contextEQ && store->plugins.pluginEnabled("context-eq");
    }));
    ASSERT_NE(face().nowPlaying(), nullptr);
    ASSERT_NE(face().contextLabelRow(), nullptr);
    auto above = [&](QWidget* row) { return row->geometry().bottom() < face().pageArea().geometry().top(); };
    for (PanelState page : {PanelState::glance, PanelState::tweak, PanelState::sound, PanelState::glance}) {
        panel->model.move(page);
        settleAll();
        SCOPED_TRACE(face().page().toStdString());
        // What plays now, with its assign menu, and no preset put in place yet.
        EXPECT_TRUE(face().nowPlaying()->isVisible());
        EXPECT_TRUE(face().nowPlaying()->assignButton().isVisible());
        EXPECT_FALSE(face().nowPlaying()->line().isEmpty());
        // Nothing known plays: the sentence that says so is whole beside the menu.
        const InkText& said = face().nowPlaying()->lineText();
        EXPECT_EQ(said.text(), "Can't tell what's playing, so the usual preset plays.");
        EXPECT_TRUE(said.hasHeightForWidth());
        EXPECT_GE(said.height(), said.heightForWidth(said.width())) << "cut at " << said.width() << " px";
        EXPECT_LE(said.geometry().right(), face().nowPlaying()->assignButton().geometry().left());
        EXPECT_TRUE(above(face().nowPlayingRow()));
        EXPECT_FALSE(face().contextLabelRow()->isVisible());
        // A preset the auto presets chose: its row with the way back, on this page too.
        daemonLaysOver(*store, ContextOverlay{"no-such-preset", "track-key"});
        settleAll();
        EXPECT_TRUE(face().contextLabelRow()->isVisible());
        EXPECT_TRUE(above(face().contextLabelRow()));
        EXPECT_GT(face().contextLabelRow()->geometry().top(), face().nowPlayingRow()->geometry().top());
        daemonLaysOver(*store, std::nullopt);
        settleAll();
        EXPECT_FALSE(face().contextLabelRow()->isVisible());
    }
    // The auto-preset plugin off: the rows go with it.
    store->plugins.setBypass("context-eq", true);
    ASSERT_TRUE(until([&] {
        settleAll();
        return !face().nowPlaying()->isVisible();
    }));
}

}  // namespace panel_with_plugins_test
}  // namespace
}  // namespace korvel::app
