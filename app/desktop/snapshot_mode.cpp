#include "app/desktop/snapshot_mode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QResizeEvent>

#include "app/desktop/app_delegate.h"
#include "app/support/log.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/level_line.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/ui/panel/volume_row.h"
#include "app/ui/settings/settings_window.h"
#include "app/store/connection_loop.h"
#include "app/store/eq_store.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/analyser_feed.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/settings_source.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

// Looks 20 ms apart at a picture that must not change before it is taken.
constexpr int kStillLooks = 10;
// How long what a picture shows may take to come before the snapshot gives up: far
// beyond any answer on a loaded computer, only so that a read that never answers ends
// the program.
constexpr auto kComingBound = 20s;

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace

SnapshotMode::SnapshotMode(AppDelegate& delegate, std::function<std::optional<std::string>(const char*)> environment,
                           Defaults& defaults)
    : delegate_(delegate), env_(std::move(environment)), defaults_(defaults) {}

std::optional<int> SnapshotMode::band(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::size_t at = (*text)[0] == '+' || (*text)[0] == '-' ? 1 : 0;
    if (at == text->size() || text->size() - at > 9) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < text->size(); ++i) {
        char c = (*text)[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // A band is never negative: "-1" names none.
    if ((*text)[0] == '-' && value != 0) return std::nullopt;
    return value;
}

std::optional<SettingsTab> SnapshotMode::tab(const std::optional<std::string>& text) {
    static const std::map<std::string, SettingsTab> tabs = {
        {"general", SettingsTab::general}, {"account", SettingsTab::account}, {"outputs", SettingsTab::outputs},
        {"sound", SettingsTab::sound},     {"plugins", SettingsTab::plugins}, {"remote", SettingsTab::remote},
        {"about", SettingsTab::about},
    };
    if (!text) return std::nullopt;
    auto found = tabs.find(*text);
    return found == tabs.end() ? std::nullopt : std::optional<SettingsTab>(found->second);
}

void SnapshotMode::start(std::filesystem::path to) {
    Executor& main = delegate_.mainExecutor();
    if (auto chosen = tab(env_("KORVEL_SNAPSHOT_SETTINGS"))) {
        EQStore& s = delegate_.store();
        s.windows.settingsShown(true);
        tab_ = *chosen;
        auto& window = delegate_.windows.settings;
        window = delegate_.windows.makers.settings(s.settingsSource(), tab_, defaults_);
        if (window) {
            window->show();
            window->raise();
        }
        job_ = ScopedJob(spawn(main, settings(std::move(to))));
    } else if (env_("KORVEL_SNAPSHOT_WINDOW") == "editor") {
        job_ = ScopedJob(spawn(main, editor(std::move(to))));
    } else {
        job_ = ScopedJob(spawn(main, panel(std::move(to))));
    }
}

namespace {

void quitAfterSnapshot(AppDelegate& delegate) {
    switch (delegate.shouldTerminate()) {
        case AppDelegate::TerminateReply::now: delegate.replyToTerminate(true); break;
        case AppDelegate::TerminateReply::later:
        case AppDelegate::TerminateReply::cancel: break;
    }
}

}  // namespace

Task<bool> SnapshotMode::awaited(std::string picture, std::function<std::vector<std::string>()> missing) {
    const Executor::TimePoint asked = delegate_.mainExecutor().now();
    while (!missing().empty() && delegate_.mainExecutor().now() - asked < kComingBound) co_await sleep(20ms);
    const std::vector<std::string> out = missing();
    if (out.empty()) co_return true;
    appLog("korvel: " + picture + " snapshot not taken: still waiting for " + joined(out) + " after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kComingBound).count()) + " s");
    failed_ = true;
    quitAfterSnapshot(delegate_);
    co_return false;
}

Task<void> SnapshotMode::presetNamed() {
    EQStore& s = delegate_.store();
    while (s.connectionLoop.connection().peek().state != EQStore::Connection::State::connected) co_await sleep(100ms);
    if (auto id = env_("KORVEL_SNAPSHOT_PRESET")) {
        // The preset list comes a moment after the connection: wait for it, a while at most.
        for (int i = 0; i < 50 && s.presets.presets().peek().empty(); ++i) co_await sleep(100ms);
        const auto& listed = s.presets.presets().peek();
        if (std::any_of(listed.begin(), listed.end(), [&](const Preset& p) { return p.id == *id; })) {
            s.presetsSource()->select(*id);
            // Played once the daemon has taken the switch (which clears the band picked).
            for (int i = 0; i < 50 && !(s.presets.draft().peek() && s.presets.draft().peek()->id == *id && s.presets.switchesPending().peek() == 0); ++i)
                co_await sleep(100ms);
        }
    }
}

namespace {

// The daemon plays, or plays to an output.
bool sounding(EQStore& s) {
    return s.health.status().peek().running || s.health.status().peek().outputName.has_value();
}

// A level has come in the last 150 ms.
bool levelFresh(EQStore& s, AppDelegate& delegate) {
    return s.levels.readouts().level().peek() && delegate.mainExecutor().now() - s.levels.readouts().levelAt() < 150ms;
}

// The panel drawn as it holds now, laid out again first.
QImage renderPanel(MenuBarPanel& panel) {
    PanelWindow& window = panel.panel();
    // A window never shown lays nothing out again when a row inside it comes or goes, so
    // its layouts still keep the heights they measured first: they measure again, and the
    // window takes the height of what it holds now.
    for (QWidget* inside : window.findChildren<QWidget*>())
        if (QLayout* layout = inside->layout()) layout->invalidate();
    panel.model.windowHeight.set(std::nullopt);
    window.fit(std::nullopt);
    // A window never shown gets no resize events, so its scroll areas never judge again
    // whether what they hold fits, and a bar one needed while the face was still laid out
    // would stay: they judge now.
    for (QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        QCoreApplication::sendPostedEvents(area, QEvent::Resize);
        QResizeEvent resized(area->size(), area->size());
        QCoreApplication::sendEvent(area, &resized);
        QResizeEvent viewport(area->viewport()->size(), area->viewport()->size());
        QCoreApplication::sendEvent(area->viewport(), &viewport);
    }
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window.render(&image);
    return image;
}

}  // namespace

Task<void> SnapshotMode::panel(std::filesystem::path to) {
    EQStore& s = delegate_.store();
    auto opened = openPanel();
    co_await std::move(opened);
    // The lists the panel shows have come: the plugins of the chain and, from a daemon
    // that plays to an output, its apps (a list still owed leaves out its section, and
    // the panel would be drawn shorter).
    // Whether the daemon plays is known once it has told its status (five seconds at most).
    for (int i = 0; i < 250 && !s.health.statusKnown(); ++i) co_await sleep(20ms);
    auto lists = [&] {
        std::vector<std::string> missing;
        if (!s.plugins.plugins().peek() || !s.plugins.listedPlugins().peek()) missing.push_back("the plugins");
        if (sounding(s) && !s.apps.apps().peek()) missing.push_back("the apps");
        return missing;
    };
    auto listed = awaited("panel", lists);
    if (!co_await std::move(listed)) co_return;
    // The volume row, once the output's volume is read (on a busy computer that may be only
    // now; five seconds at most), over a level line drawn from a level just come, when sound
    // plays (five seconds at most). A daemon whose engine is stopped and plays to no output
    // (one without audio) has neither to come: the panel is drawn without them at once.
    auto* face = dynamic_cast<ContentView*>(delegate_.panel->panel().content());
    auto volumeShown = [&] { return s.volumes.volumeRowShown() && (!face || !face->volumeRow()->isHidden()); };
    for (int i = 0; i < 250 && !volumeShown() && sounding(s); ++i) co_await sleep(20ms);
    for (int i = 0; i < 250 && !levelFresh(s, delegate_) && sounding(s); ++i) co_await sleep(20ms);
    auto drawing = drawPanel(to);
    const PanelDrawn drawn = co_await std::move(drawing);
    // What the picture shows, in words, for whoever looks at it.
    auto named = [](const std::optional<int>& band) { return band ? "band " + std::to_string(*band) : std::string("none"); };
    // The level the line was drawn with, as korveld sent it (a tenth of a decibel).
    auto decibels = [](std::optional<double> db) {
        if (!db) return std::string("none");
        char text[32];
        std::snprintf(text, sizeof text, "%.1f dB", *db);
        return std::string(text);
    };
    const std::optional<OutputLevel> drawnLevel = s.levels.readouts().level().peek();
    const std::string levelWords = drawnLevel ? ", the level " + decibels(drawnLevel->peakDb) + " held at " +
                                                    decibels(drawnLevel->holdDb)
                                              : std::string();
    appLog("korvel: the snapshot shows the " + (face ? face->page().toStdString() : std::string("unknown")) +
           " page, picked " + named(s.editing.selectedBand().peek()) + ", soloed " + named(s.solo.soloBand().peek()) +
           (!sounding(s)      ? ", no sound"
            : !drawn.lineFresh ? ", its level gone stale"
            : drawn.stillSound ? ", its sound held still"
                               : ", its sound still changing") +
           levelWords);
    quitAfterSnapshot(delegate_);
}

Task<void> SnapshotMode::openPanel() {
    // The panel is never drawn before the daemon has answered.
    EQStore& s = delegate_.store();
    auto answered = presetNamed();
    co_await std::move(answered);
    s.headphones.browse(env_("KORVEL_SNAPSHOT_HEADPHONES").has_value());
    co_await sleep(1s);
    // The band is picked once the switch's own events have come (they clear the pick).
    auto picked = band(env_("KORVEL_SNAPSHOT_BAND"));
    s.editing.selectBand(picked);
    if (picked && env_("KORVEL_SNAPSHOT_SOLO")) s.solo.toggleSolo(*picked);
    if (!delegate_.panel) delegate_.makePanel();
    PanelWindow& window = delegate_.panel->panel();
    // The sound page (the preset, its curve and the sound drawer), whole, however small
    // the screen.
    if (!s.headphones.browsingHeadphones().peek()) {
        auto kept = std::exchange(delegate_.panel->model.defaults, nullptr);  // the user's page stays theirs
        delegate_.panel->model.move(PanelState::sound);
        delegate_.panel->model.defaults = kept;
    }
    delegate_.panel->warm();
    window.ensurePolished();
    co_await sleep(300ms);
    delegate_.panel->model.windowHeight.set(std::nullopt);
    window.fit(std::nullopt);
    co_await sleep(300ms);
    // Laid out, it is drawn as an open panel shows it: live, so that it holds the live
    // stream, which brings the output's level several times a second (the daemon's status
    // reports it only when the output changes, so without the stream the level would be
    // long stale and its line empty). Live only now: what comes while it is live glides in
    // on frames that a hidden window never draws.
    delegate_.panel->model.live.set(true);
}

Task<SnapshotMode::PanelDrawn> SnapshotMode::drawPanel(std::filesystem::path to) {
    EQStore& s = delegate_.store();
    // A held sound draws a held picture: the snapshot waits (five seconds at most) until
    // the level has read the same for a quarter of a second and, while the spectrum is
    // read, three of its frames in a row came alike, so that it catches neither a level on
    // its way up or down (as when a band is soloed just before) nor a spectrum still
    // rising or falling to the sound. A level that came is drawn only while it is fresh: on
    // a busy computer its stream may pause, and a level that read the same only because
    // none came since would leave the line empty in the picture.
    const bool levelCame = levelFresh(s, delegate_);
    SpectrumFeed& spectrum = s.levels.spectrum();
    std::optional<OutputLevel> steady = s.levels.readouts().level().peek();
    auto steadySince = delegate_.mainExecutor().now();
    std::vector<double> lastFrame;
    std::uint64_t seenFrame = 0;
    int alikeFrames = 0;
    auto held = [&] {
        return delegate_.mainExecutor().now() - steadySince >= 250ms && (!levelCame || levelFresh(s, delegate_)) &&
               (!spectrum.reading() || alikeFrames >= 2);
    };
    // The level line draws a level only while it is at most `LevelLine::freshFor` old: on a
    // busy computer the layout and the render below can outlast that, and the picture would
    // show its track empty though the level held. Such a picture is drawn again, from a
    // level just come (three times at most).
    auto drawnFresh = [&] {
        return !levelCame || !sounding(s) ||
               delegate_.mainExecutor().now() - s.levels.readouts().levelAt() < LevelLine::freshFor;
    };
    PanelDrawn drawn;
    QImage image;
    for (int drawing = 0; drawing < 3 && !drawn.lineFresh; ++drawing) {
        for (int i = 0; i < 250 && sounding(s) && !held(); ++i) {
            co_await sleep(20ms);
            if (s.levels.readouts().level().peek() != steady) {
                steady = s.levels.readouts().level().peek();
                steadySince = delegate_.mainExecutor().now();
            }
            const std::optional<SpectrumFrame>& frame = spectrum.lastDelivered();
            if (!frame || frame->sequence == seenFrame) continue;
            seenFrame = frame->sequence;
            alikeFrames = frame->db == lastFrame ? alikeFrames + 1 : 0;
            lastFrame = frame->db;
        }
        drawn.stillSound = !sounding(s) || held();
        image = renderPanel(*delegate_.panel);
        // Still fresh now, so fresh while it was drawn.
        drawn.lineFresh = drawnFresh();
    }
    image.save(QString::fromStdString(to.string()), "PNG");
    appLog("korvel: snapshot written to " + to.string());
    co_return drawn;
}

Task<void> SnapshotMode::editor(std::filesystem::path to) {
    EQStore& s = delegate_.store();
    auto answered = presetNamed();
    co_await std::move(answered);
    co_await sleep(1s);
    delegate_.showEditor();
    s.editing.selectBand(band(env_("KORVEL_SNAPSHOT_BAND")));
    co_await sleep(1s);
    if (!delegate_.windows.editor) co_return;
    delegate_.windows.editor->grab().save(QString::fromStdString(to.string()), "PNG");
    appLog("korvel: snapshot written to " + to.string());
    quitAfterSnapshot(delegate_);
}

Task<void> SnapshotMode::settings(std::filesystem::path to) {
    // About five seconds for the daemon to answer and for what the tabs show to come
    // (its state with the EQ options, the plugins it hosts and lists, the remote's
    // state, and for the Outputs tab the output it plays on); the window is drawn either
    // way, with what came.
    EQStore& s = delegate_.store();
    auto daemonAnswered = [&s, outputs = tab_ == SettingsTab::outputs] {
        return s.connectionLoop.connection().peek().state == EQStore::Connection::State::connected && s.plugins.plugins().peek() &&
               s.plugins.listedPlugins().peek() && s.remotes.remote().peek() && (!outputs || s.sound.output().peek());
    };
    bool came = false;
    for (int check = 0; check < 50 && !(came = daemonAnswered()); ++check) co_await sleep(100ms);
    if (came) {
        // The tabs are made again over the daemon's data, as a window opened now would be.
        delegate_.windows.settings = delegate_.windows.makers.settings(s.settingsSource(), tab_, defaults_);
        if (delegate_.windows.settings) {
            delegate_.windows.settings->show();
            delegate_.windows.settings->raise();
        }
    }
    // What the tab reads as it comes (the login item's status, the notification
    // permission) is in the picture: it is drawn once every such read has answered.
    auto pending = [this] {
        auto* shown = dynamic_cast<settings::SettingsWindow*>(delegate_.windows.settings.get());
        return shown ? shown->reads().pending() : std::vector<std::string>{};
    };
    auto answered = awaited("settings", pending);
    if (!co_await std::move(answered)) co_return;
    // Drawn once the height has glided to the tab's fit and the picture has then held still
    // for a moment, so that the redraw those answers bring is in it; five seconds at most.
    QImage drawn;
    for (int look = 0, still = 0; look < 250 && still < kStillLooks; ++look) {
        co_await sleep(20ms);
        auto* shown = dynamic_cast<settings::SettingsWindow*>(delegate_.windows.settings.get());
        if (!shown) break;
        QImage now = shown->grab().toImage();
        still = !shown->gliding() && now == drawn ? still + 1 : 0;
        drawn = std::move(now);
    }
    QWidget* window = delegate_.windows.settings.get();
    if (!window) co_return;
    window->grab().save(QString::fromStdString(to.string()), "PNG");
    appLog("korvel: settings frame " + frameText(window->frameGeometry()));
    // The About tab names the build, which differs from commit to commit: where it lies in
    // the picture, and what it reads.
    if (auto* build = window->findChild<QLabel*>("about.build"); build && build->isVisible())
        appLog("korvel: settings build " + build->text().toStdString() + " at " +
               frameText(QRect(build->mapTo(window, QPoint(0, 0)), build->size())));
    quitAfterSnapshot(delegate_);
}

}  // namespace korvel::app
