// The settings tabs' controls on the real korveld playing to simulated speakers: each
// change lands where it belongs (korveld, the store's defaults, the login item or the
// updater), and what the tabs show follows what korveld reports.
#include <atomic>
#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/support/build_info.h"
#include "app/system/open_at_login.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/updates/updates.h"
#include "app/usage/analytics_client.h"
#include "base/json.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/settings_source.h"

namespace korvel::app {
namespace {
namespace settings_tabs_test {

namespace kt = korvel::testing;

struct SettingsOnSpeakers : SettingsOnKorveld {
    std::unique_ptr<kt::DaemonProcess> launchDaemon() override {
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        korvel::json::Value world{{"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Desk Speakers"},
                                                                           {"rate", 48000}, {"volume", "main"}, {"db", -12},
                                                                           {"default", true}}})}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        auto preset = [](const char* id, const char* name) {
            return korvel::json::Value{{"id", id},       {"name", name}, {"kind", "parametric"},
                                       {"auto_preamp", false}, {"global", 0.0}, {"bands", korvel::json::Value::array()}};
        };
        korvel::json::Value saved{
            {"enabled", true},
            {"selected", "flat"},
            {"plugins", {{"limiter", {{"enabled", true}}},
                         {"zov.outputs", {{"speakers", {{"name", "Desk Speakers"}, {"kind", "speakers"}}}}}}},
            {"presets", korvel::json::Value::array({preset("flat", "Flat"), preset("mine", "Mine")})}};
        kt::write_file(data / "zov.json", korvel::json::write(saved));
        auto process = kt::DaemonProcess::start({"--port", "0", "--data", data.string()},
                                                {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        if (!process->wait_listening()) {
            ADD_FAILURE() << process->not_listening();
            return nullptr;
        }
        return process;
    }
    void SetUp() override {
        SettingsOnKorveld::SetUp();
        ASSERT_TRUE(until([&] {
            return store->sound.output().peek() && store->volumes.volume().peek() && store->plugins.listedPlugins().peek() &&
                   store->plugins.plugins().peek() && store->plugins.plugins().peek()->limiter;
        }));
    }
    // What korveld answers at `route`, then the member at `path` ("a.b"), null when missing.
    json::Value asked(const std::string& route, const std::string& path = {}) {
        json::Value v = call<json::Value>("GET", route).reply;
        for (const QString& key : QString::fromStdString(path).split('.', Qt::SkipEmptyParts)) {
            if (!v.is_object() || !v.contains(key.toStdString())) return nullptr;
            v = json::Value(v[key.toStdString()]);
        }
        return v;
    }
    // The entry with this id (or uid) of a list korveld answers, bare or under `member`.
    json::Value entry(const std::string& route, const std::string& member, const std::string& key, const std::string& id) {
        json::Value list = asked(route);
        if (list.is_object() && list.contains(member)) list = json::Value(list[member]);
        if (!list.is_array()) return nullptr;
        for (const json::Value& item : list)
            if (item.is_object() && item.contains(key) && item[key] == id) return item;
        return nullptr;
    }
    // A label shown in the window with this text.
    bool showing(const QString& text) {
        settle();
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisible()) continue;
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->text() == text) return true;
            if (auto* label = dynamic_cast<ui::SeverityLabel*>(widget); label && label->text() == text) return true;
        }
        return false;
    }
};

// A software updater whose answers a test chooses, counting what it was asked.
struct ScriptedUpdates final : Updating {
    bool on = true, checkable = true, automatic = true;
    int checks = 0;
    std::vector<bool> automaticSet;
    bool available() const override { return on; }
    bool canCheck() const override { return checkable; }
    bool automaticChecks() const override { return automatic; }
    void setAutomaticChecks(bool value) override { automaticSet.push_back(automatic = value); }
    void checkNow() override { ++checks; }
    void appWillQuit() override {}
    UpdateInstall::State installing() const override { return UpdateInstall::State::idle; }
};

// A login item that does what it is told.
struct ScriptedLoginItem final : LoginItemControl {
    std::atomic<ServiceStatus> now{ServiceStatus::notRegistered};  // also read on the status thread
    std::vector<bool> asked;
    ServiceStatus status() override { return now; }
    void set(bool on) override {
        asked.push_back(on);
        now = on ? ServiceStatus::enabled : ServiceStatus::notRegistered;
    }
};

// The focus comes with the tab the window opens on, and follows a tab picked from
// elsewhere: the ring never marks General while another tab shows.
TEST_F(SettingsOnSpeakers, TheFocusRestsOnTheTabThatOpens) {
    for (SettingsTab tab : {SettingsTab::sound, SettingsTab::plugins, SettingsTab::general}) {
        open(tab);
        settle();
        QWidget* focused = window->focusWidget();
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->objectName().toStdString(), std::string("settings.tab.") +
                                                           (tab == SettingsTab::sound     ? "sound"
                                                            : tab == SettingsTab::plugins ? "plugins"
                                                                                          : "general"));
    }
    store->windows.showSettingsTab(SettingsTab::about);
    settle();
    ASSERT_TRUE(window->focusWidget());
    EXPECT_EQ(window->focusWidget()->objectName().toStdString(), "settings.tab.about");
}

// The window opens with its first control focused but no ring round it, as windows on
// these desktops do; Tab brings the ring to the next control, and a click in the window
// takes it away again.
TEST_F(SettingsOnSpeakers, TheFocusRingComesWithTheKeyboardAndGoesWithThePointer) {
    open(SettingsTab::general);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    settle();
    auto* first = dynamic_cast<ui::Control*>(window->focusWidget());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->hasFocus());
    EXPECT_FALSE(first->phase().focused) << "a ring round the first control as the window opened";
    QTest::keyClick(first, Qt::Key_Tab);
    settle();
    QWidget* next = window->focusWidget();
    ASSERT_TRUE(next && next != first);
    EXPECT_TRUE(ui::ControlEnvironment::focusShown(next)) << next->objectName().toStdString();
    if (auto* control = dynamic_cast<ui::Control*>(next)) {
        EXPECT_TRUE(control->phase().focused);
    }
    // A press on the window's bare background.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(window->width() - 3, window->height() - 3));
    settle();
    ASSERT_TRUE(window->focusWidget());
    EXPECT_FALSE(ui::ControlEnvironment::focusShown(window->focusWidget()));
    // Without keyboard access no ring shows, whatever the keyboard did.
    ui::ControlEnvironment::setFullKeyboardAccess(false);
    QTest::keyClick(next, Qt::Key_Tab);
    settle();
    EXPECT_FALSE(ui::ControlEnvironment::focusShown(window->focusWidget()));
    ui::ControlEnvironment::setFullKeyboardAccess(true);
}

TEST_F(SettingsOnSpeakers, SoundOptionsAndTheLimiterLandInKorveld) {
    open(SettingsTab::sound);
    // Each switch turns its option over where the option is kept.
    struct Case {
        const char* control;
        std::function<bool()> kept;
    };
    const Case cases[] = {
        {"eq-option.matched", [&] { return asked("/state", "advanced.matched") == true; }},
        {"eq-option.level-match", [&] { return asked("/state", "advanced.level_match") == true; }},
    };
    for (const Case& c : cases) {
        const bool before = c.kept();
        press(c.control);
        EXPECT_TRUE(until([&] { return c.kept() != before; })) << c.control << ": " << asked("/state", "advanced");
    }
    // The live spectrum is the application's own choice, kept in its defaults.
    const bool spectrum = store->settingsSource().sound.levels->spectrumShown();
    press("eq-option.spectrum");
    EXPECT_EQ(defaults->boolean("showSpectrum"), !spectrum);
    // Extra loudness: Off, +1.5 dB and +3 dB; the middle one goes to the limiter alone.
    pick("eq-option.extra-loudness.picker", 1, 3);
    EXPECT_TRUE(until([&] { return asked("/state", "plugins.limiter.extra_loudness_db") == 1.5; }))
        << json::write(asked("/state", "plugins.limiter"));
    EXPECT_EQ(asked("/state", "plugins.limiter.enabled"), true);
    // Dynamic bass stays hidden while it is off and nobody asked for it.
    EXPECT_FALSE(find("eq-option.dynamic-bass"));
    // Without the Sweep Tune plugin korveld lists, the section says what it is, no more.
    EXPECT_TRUE(showing("SWEEP TUNE"));
    EXPECT_FALSE(find("sound.sweepTune"));
}

TEST_F(SettingsOnSpeakers, TheLimiterOffDisablesItsRowsAndDynamicBassOnShowsItsRow) {
    store->plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, false);
    store->plugins.setDynamicBass(true);
    open(SettingsTab::sound);
    auto* extra = find<ui::Segments>("eq-option.extra-loudness.picker");
    auto* bass = find<ui::Control>("eq-option.dynamic-bass");
    ASSERT_TRUE(extra && bass);
    EXPECT_FALSE(extra->isEnabled());
    EXPECT_FALSE(bass->isEnabled());
    EXPECT_TRUE(showing("Needs the limiter on."));
    // Back on: the dynamic-bass switch turns it off, and its row stays.
    store->plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, true);
    ASSERT_TRUE(until([&] {
        auto* shown = find<ui::Control>("eq-option.dynamic-bass");
        return shown && shown->isEnabled();
    }));
    press("eq-option.dynamic-bass");
    EXPECT_TRUE(until([&] { return asked("/state", "plugins.limiter.dynamic_bass") == false; }));
    EXPECT_TRUE(find("eq-option.dynamic-bass"));
}

TEST_F(SettingsOnSpeakers, TheOutputsTabSetsTheCorrectionAndTheMaximumVolume) {
    open(SettingsTab::outputs);
    EXPECT_TRUE(showing("Desk Speakers"));
    auto* rate = find<QLabel>("outputs.rate");
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->text(), "48 kHz");
    // On the screen (read with ffmpeg's x11grab) the one space reads as one: the widest
    // gap in the line's ink, the one between "48" and "kHz", is narrower than a digit of
    // the line's monospaced font (a monospaced space is a digit wide, bearings added).
    const int digit = QFontMetrics(rate->font()).horizontalAdvance('0');
    int widest = -1;
    auto gapRead = [&] {
        const QImage seen = korvel::app::testing::grabbedPixels(QRect(rate->mapToGlobal(QPoint(0, 0)), rate->size()));
        if (seen.isNull()) return false;
        const int fill = qGray(seen.pixel(seen.width() - 1, 0));
        int last = -1, run = 0;
        widest = -1;
        for (int x = 0; x < seen.width(); ++x) {
            bool ink = false;
            for (int y = 0; y < seen.height() && !ink; ++y) ink = fill - qGray(seen.pixel(x, y)) > 40;
            if (!ink) {
                ++run;
                continue;
            }
            if (last >= 0) widest = std::max(widest, run);
            last = x;
            run = 0;
        }
        return widest > 0;
    };
    ASSERT_TRUE(until(gapRead)) << "no rate line on the screen";
    EXPECT_LT(widest, digit) << "a gap of " << widest << " px between the rate and its unit";
    choose("outputs.correction", "Mine");
    EXPECT_TRUE(until([&] {
        json::Value output = entry("/outputs", "outputs", "uid", "speakers");
        return output.is_object() && output.value("correction", json::Value()) == "mine";
    })) << asked("/outputs") << " shown: " << (store->sound.output().peek() && store->sound.output().peek()->correction ? *store->sound.output().peek()->correction : "none")
        << (store->messages.lastError().peek() ? store->messages.lastError().peek()->text : "");
    choose("outputs.maximumVolume", "-10");
    EXPECT_TRUE(until([&] { return asked("/volume", "limit_db") == -10.0; })) << json::write(asked("/volume"));
    auto* footer = find<QLabel>("outputs.footer");
    ASSERT_TRUE(footer);
    EXPECT_TRUE(footer->text().startsWith("Speakers leave Crossfeed out; headphones leave the Speaker Widener out."));
}

TEST_F(SettingsOnSpeakers, ThePluginsTabBypassesTheLimiterAndSwitchesPresetsPerDevice) {
    open(SettingsTab::plugins);
    press("limiter.enabled");
    EXPECT_TRUE(until([&] {
        json::Value limiter = entry("/plugins", "plugins", "id", "limiter");
        return limiter.is_object() && limiter.contains("bypass") && limiter["bypass"] == true;
    })) << json::write(asked("/plugins"));
    ASSERT_TRUE(until([&] { return find<ui::Control>("limiter.enabled") && !store->plugins.pluginEnabled("limiter"); }));
    press("per-device.remembers");
    EXPECT_TRUE(until([&] { return asked("/state", "plugins.per-device.enabled") == false; }))
        << json::write(asked("/state", "plugins"));
}

TEST_F(SettingsOnSpeakers, TheGeneralTabSetsTheVolumeTheLoginItemAndBringsTipsBack) {
    auto item = std::make_shared<ScriptedLoginItem>();
    auto before = OpenAtLogin::shared().item;
    OpenAtLogin::shared().use(item);
    defaults->set("tips.dismissed", nlohmann::json::array({"BND-10"}));
    open(SettingsTab::general);
    choose("general.volume", "korvel");
    EXPECT_TRUE(until([&] { return asked("/state", "advanced.volume") == "software"; }));
    press("general.openAtLogin");
    EXPECT_EQ(item->asked, std::vector<bool>{true});
    EXPECT_TRUE(until([&] { return OpenAtLogin::shared().status.peek() == ServiceStatus::enabled; }));
    press("general.tips");
    EXPECT_FALSE(defaults->texts("tips.dismissed").has_value());
    // Without a desktop answer the boxes show unticked whatever the switches say; a tick
    // stores the kind's switch.
    defaults->set("notificationsOn", false);
    auto* problems = find<ui::Toggle>("general.notifications.problem");
    ASSERT_TRUE(problems);
    EXPECT_FALSE(problems->isOn());
    press("general.notifications.problem");
    EXPECT_EQ(defaults->boolean("notificationsOn"), true);
    window.reset();
    OpenAtLogin::shared().use(before);
}

TEST_F(SettingsOnSpeakers, TurningSharingOffLeavesOnlyTheNoteThatItWasTurnedOff) {
    AnalyticsClient usage(main, "key", QUrl("http://127.0.0.1:9/batch/"), defaults, false);
    const Analytics sink = usage.sink();
    store->outside.analytics->capture = sink.capture;
    store->outside.analytics->setEnabled = sink.setEnabled;
    usage.capture(events::settingsOpened());
    ASSERT_EQ(usage.queue.size(), 1u);
    open(SettingsTab::general);
    auto* share = find<ui::Toggle>("general.analytics");
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->isOn());  // on while never chosen
    press("general.analytics");
    EXPECT_EQ(defaults->boolean("analytics"), false);
    ASSERT_EQ(usage.queue.size(), 1u);
    EXPECT_EQ(usage.queue[0]["event"], "analytics_changed");
    EXPECT_EQ(usage.queue[0]["properties"]["enabled"], false);
    // Nothing more is recorded while it is off.
    usage.capture(events::settingsOpened());
    EXPECT_EQ(usage.queue.size(), 1u);
    press("general.analytics");
    EXPECT_EQ(defaults->boolean("analytics"), true);
    EXPECT_FALSE(find<ui::Toggle>("general.analytics") == nullptr);
    EXPECT_TRUE(find<ui::Toggle>("general.analytics")->isOn());
}

TEST_F(SettingsOnSpeakers, TheAboutTabFollowsTheUpdater) {
    struct Case {
        bool available, canCheck;
        bool checkEnabled, tickEnabled;
        const char* sentence;
    };
    const Case cases[] = {
        {true, true, true, true, "korvel looks for a new version once a day. Nothing installs until you choose to."},
        {true, false, false, true, "korvel looks for a new version once a day. Nothing installs until you choose to."},
        {false, false, false, false, "This build doesn't update itself."},
    };
    for (const Case& c : cases) {
        auto updates = std::make_shared<ScriptedUpdates>();
        updates->on = c.available;
        updates->checkable = c.canCheck;
        store->outside.updates = updates;
        open(SettingsTab::about);
        auto* check = find<ui::Control>("about.checkForUpdates");
        auto* automatic = find<ui::Toggle>("about.automatic");
        ASSERT_TRUE(check && automatic);
        EXPECT_EQ(check->isEnabled(), c.checkEnabled);
        EXPECT_EQ(automatic->isEnabled(), c.tickEnabled);
        EXPECT_EQ(find<QLabel>("about.updatesNote")->text(), c.sentence);
        // The build stands apart from the version, and a user can select and copy it alone.
        auto* build = find<QLabel>("about.build");
        ASSERT_TRUE(build && find<QLabel>("about.version"));
        EXPECT_TRUE(find<QLabel>("about.version")->text().startsWith("Version "));
        const QString id = "(" + QString::fromStdString(appBuildID()) + ")";
        EXPECT_EQ(build->text(), id);
        build->setFocus();
        QTest::keyClick(build, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(build->selectedText(), id);
        QTest::keyClick(build, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), id);
        if (c.checkEnabled) {
            press("about.checkForUpdates");
            EXPECT_EQ(updates->checks, 1);
        }
        if (c.tickEnabled) {
            press("about.automatic");
            EXPECT_EQ(updates->automaticSet, std::vector<bool>{false});
        }
    }
}

// Volume keys whose hold a test decides, as the desktop and another program holding the
// keys would.
struct ScriptedVolumeKeys final : VolumeKeys {
    bool takeableHere = true;  // a desktop that lets programs take the keys
    bool heldElsewhere = false;
    bool portal = false;        // the desktop's portal approves the keys when asked
    bool askedBefore = false;
    int follows = 0;
    int rechecks = 0;
    bool trusted() const override { return takeableHere && !heldElsewhere; }
    bool takeable() const override { return takeableHere; }
    bool approvable() const override { return portal; }
    bool asked() const override { return askedBefore; }
    // A new try takes the keys when nobody else holds them.
    void follow() override {
        ++follows;
        changed();
    }
    void recheck() override { ++rechecks; }
    void tell() { changed(); }
};

struct SettingsVolumeKeys : SettingsOnSpeakers {
    ScriptedVolumeKeys* keys = nullptr;
    void SetUp() override {
        volumeKeys = [this] {
            auto made = std::make_unique<ScriptedVolumeKeys>();
            keys = made.get();
            return made;
        };
        SettingsOnSpeakers::SetUp();
    }
};

TEST_F(SettingsVolumeKeys, TheRowShowsForKorvelsOwnVolumeAndSaysWhetherTheKeysReachIt) {
    const QString held = "Another program holds the volume keys, so they move korvel's volume only while a korvel "
                         "window is in front. Once that program lets them go, try again.";
    const QString never = "This desktop doesn't let programs take the volume keys, so they move korvel's volume only "
                          "while a korvel window is in front.";
    open(SettingsTab::general);
    // The speakers' own volume is in effect: no such row. The keys were looked at again as
    // the tab came, and nothing was asked.
    EXPECT_TRUE(showing("Volume:"));
    EXPECT_FALSE(showing("Volume keys:"));
    EXPECT_EQ(keys->rechecks, 1);
    EXPECT_EQ(keys->follows, 0);
    choose("general.volume", "korvel");
    ASSERT_TRUE(until([&] { return showing("Volume keys:"); })) << json::write(asked("/volume"));
    EXPECT_TRUE(find("general.volumeKeys.on"));
    EXPECT_TRUE(showing("The volume keys move korvel's volume while it's in effect."));
    // The window shown again: the keys are looked at again.
    const int rechecks = keys->rechecks;
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(keys->rechecks, rechecks + 1);
    // Another program takes the keys: the row says so and offers a new try, which finds
    // them free once that program has let them go.
    keys->heldElsewhere = true;
    keys->tell();
    ASSERT_TRUE(until([&] { return find("general.volumeKeys.retry") != nullptr; }));
    EXPECT_TRUE(showing(held));
    EXPECT_FALSE(find("general.volumeKeys.on"));
    keys->heldElsewhere = false;
    press("general.volumeKeys.retry");
    EXPECT_EQ(keys->follows, 1);
    EXPECT_TRUE(until([&] { return find("general.volumeKeys.on") != nullptr; }));
    // Through the desktop's portal, not yet approved: the ask, never "another program".
    keys->portal = true;
    keys->heldElsewhere = true;
    keys->tell();
    ASSERT_TRUE(until([&] { return find("general.volumeKeys.ask") != nullptr; }));
    EXPECT_FALSE(showing(held));
    EXPECT_FALSE(find("general.volumeKeys.retry"));
    auto* ask = dynamic_cast<ui::ActionButton*>(find("general.volumeKeys.ask"));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->text(), "Allow the Volume Keys…");
    // The settings window's own button: the standard control button at its 26 high, not
    // the panel's outlined one.
    EXPECT_EQ(ask->kind(), ui::ActionButton::Kind::control);
    EXPECT_EQ(ask->frameSize().height(), 26);
    EXPECT_TRUE(showing("To move korvel's volume from every window, the volume keys need the desktop's approval. The "
                        "desktop will ask you to approve them."));
    press("general.volumeKeys.ask");
    EXPECT_EQ(keys->follows, 2);
    keys->askedBefore = true;
    keys->tell();
    ASSERT_TRUE(until([&] {
        auto* again = dynamic_cast<ui::ActionButton*>(find("general.volumeKeys.ask"));
        return again && again->text() == "Ask for the Volume Keys Again…";
    }));
    keys->portal = false;
    keys->heldElsewhere = false;
    // A desktop that lets no program take them: the reason, and nothing to press.
    keys->takeableHere = false;
    keys->tell();
    ASSERT_TRUE(until([&] { return showing(never); }));
    EXPECT_FALSE(find("general.volumeKeys.retry"));
    EXPECT_FALSE(find("general.volumeKeys.on"));
    // The device's own volume again: the row goes.
    choose("general.volume", "Device");
    EXPECT_TRUE(until([&] { return !showing("Volume keys:"); })) << json::write(asked("/volume"));
    EXPECT_TRUE(showing("Volume:"));
}

TEST(SettingsWords, LimitsStatusesAndLoudnessAreWorded) {
    // The maximum volumes offered: the usual caps within the device's range and the cap in
    // force wherever it lies, highest first.
    auto limits = [](double min, double max, std::optional<double> limit) {
        Volume v;
        v.minDb = min;
        v.maxDb = max;
        v.limitDb = limit;
        return settings::offeredLimits(v);
    };
    EXPECT_EQ(limits(-40, 0, std::nullopt), (std::vector<double>{-3, -6, -10, -15, -20, -30}));
    EXPECT_EQ(limits(-18, 0, std::nullopt), (std::vector<double>{-3, -6, -10, -15}));
    EXPECT_EQ(limits(-18, 0, -8), (std::vector<double>{-3, -6, -8, -10, -15}));
    EXPECT_EQ(limits(-40, 0, -12), (std::vector<double>{-3, -6, -10, -12, -15, -20, -30}));
    EXPECT_EQ(limits(-6, -20, std::nullopt), (std::vector<double>{-6}));  // upside down: only the minimum
    // A plugin's state.
    auto plugin = [](std::optional<std::string> state, std::optional<std::string> reason = std::nullopt,
                     std::optional<PluginUpdate> update = std::nullopt) {
        PluginInfo p;
        p.id = "limiter";
        p.state = std::move(state);
        p.reason = std::move(reason);
        p.update = std::move(update);
        return p;
    };
    struct Case {
        PluginInfo plugin;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {plugin("ready"), std::nullopt},
        {plugin("failed", "it crashed"), "Stopped: it crashed"},
        {plugin("failed"), "Stopped"},
        {plugin("manual_retry"), "Off: korvel started without it"},
        {plugin("ready", std::nullopt, PluginUpdate{"2.1", std::nullopt}), "Version 2.1 is waiting"},
        {plugin(std::nullopt, std::nullopt, PluginUpdate{"2.1", "bad signature"}), "Version 2.1 didn't load: bad signature"},
        {plugin(std::nullopt), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(settings::pluginStatus(c.plugin), c.status) << c.plugin.state.value_or("-");
    // Extra loudness, at most one decimal with its sign.
    for (const auto& [db, text] : std::vector<std::pair<double, QString>>{{1.5, "+1.5 dB"}, {3, "+3 dB"}, {2, "+2 dB"},
                                                                          {1.54, "+1.5 dB"}, {-1, "-1 dB"}, {0, "0 dB"}})
        EXPECT_EQ(settings::extraLoudnessText(db), text) << db;
}

TEST_F(SettingsOnSpeakers, TheGeneralTabForgetsTheMusicHistoryOnlyAfterAsking) {
    testing::Scratch scratch{"settings-history"};
    const std::filesystem::path file = scratch.path / "seen-music.json";
    kt::write_file(file, R"([{"service":"music","title":"Blue Song","lastSeen":3}])");
    auto history = std::make_shared<SeenHistory>(main, file);
    ASSERT_TRUE(until([&] { return history->rows.peek().size() == 1u; }));
    store->playback.history = [history] { return history; };
    open(SettingsTab::general);
    auto* forget = find<ui::Control>("general.forgetMusic");
    ASSERT_TRUE(forget);
    EXPECT_TRUE(forget->isEnabled());
    // Cancel keeps it all.
    press("general.forgetMusic");
    ASSERT_TRUE(sheet());
    press("general.forgetMusic.cancel", sheet());
    EXPECT_EQ(history->rows.peek().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(file));
    // Forget empties the list and deletes the file; the button then has nothing to do.
    press("general.forgetMusic");
    ASSERT_TRUE(sheet());
    press("general.forgetMusic.confirm", sheet());
    EXPECT_TRUE(until([&] { return history->rows.peek().empty() && !std::filesystem::exists(file); }));
    EXPECT_TRUE(until([&] {
        auto* button = find<ui::Control>("general.forgetMusic");
        return button && !button->isEnabled();
    }));
}

}  // namespace settings_tabs_test
}  // namespace
}  // namespace korvel::app
