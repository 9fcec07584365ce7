// The Auto Presets window as a user meets it: over the store of a running korveld with
// the bundled "context-eq" plugin, whose now-playing adapter reports a song by "Some Band"
// and whose simulated speakers record an app's 1 kHz tone. The user adds an auto preset
// for the artist found in the record of music played, with a quieter preset picked in
// the sheet: the rule reaches the daemon, which plays that preset while the artist plays
// (the recorded tone drops by the preset's 12 dB), and removing it gives the selected
// preset back.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/runtime/qt_executor.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/ui/auto_presets/add_auto_preset_sheet.h"
#include "app/ui/auto_presets/auto_presets_window.h"
#include "app/ui/auto_presets/found_row.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/panel/context_eq_views.h"
#include "base/json.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/ui/kit/entries_made_again.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/virtual_display.h"
#include "tests/plugins/support/plugin_library.h"
#include "tests/support/fresh_process.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"
#include "tests/zov/now_playing/fake_adapter.h"
#include "tests/app/posted_events.h"

using namespace korvel::app;
using namespace korvel::app::ui;
namespace fs = std::filesystem;
namespace kt = korvel::testing;

namespace {

constexpr double kRateHz = 48000.0;
constexpr double kToneHz = 1000.0;
constexpr double kPlayedDbfs = -20.0;
constexpr double kQuietDb = -12.0;
constexpr std::size_t kWindow = 4800;  // 100 ms: whole cycles of 1 kHz

constexpr const char* kSong =
    R"({"type":"data","payload":{"title":"Blue Song","artist":"Some Band","album":"Some Album","playing":true,)"
    R"("bundleIdentifier":"org.mpris.MediaPlayer2.mpv","elapsedTimeMicros":1000000,"timestampEpochMicros":1700000000000000}})"
    "\n";

struct AutoPresetsWindowTest : ::testing::Test {
    kt::TempFolder dir;
    zov::testing::FakeAdapter adapter;
    fs::path data = dir.path() / "data";
    fs::path played = dir.path() / "played.wav";
    std::unique_ptr<kt::DaemonProcess> daemon;
    MainThread main;
    std::unique_ptr<EQStore> store;
    Job loop;
    // The window's fades and glides move on this clock, run to their end whenever the
    // test waits, so that what it sees and grabs is at rest.
    ManualFrameSource clock;
    std::unique_ptr<AutoPresetsWindow> window;
    // Presets saved beside "Flat" and "Quiet" before korveld starts ("p-0", "p-1", ...).
    std::size_t morePresets = 0;

    void SetUp() override {
        using korvel::json::Value;
        kt::install_plugins(data, {{"context-eq", CONTEXT_EQ_LIBRARY}});
        Value world{{"devices", Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", kRateHz},
                                               {"volume", "none"}, {"record", "played.wav"}}})},
                    {"processes", Value::array({{{"pid", 700}, {"bundle_id", "com.example.tone"},
                                                 {"play", {{"sine", kToneHz}, {"dbfs", kPlayedDbfs}}}}})}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        auto preset = [](const char* id, const char* name, double global) {
            return Value{{"id", id}, {"name", name}, {"kind", "parametric"}, {"auto_preamp", false},
                         {"global", global}, {"bands", Value::array()}};
        };
        Value saved{{"enabled", true},
                    {"selected", "flat"},
                    {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
                    {"plugins", {{"limiter", {{"enabled", false}}},
                                 {"context-eq", {{"tracks", Value::object()}, {"albums", Value::object()},
                                                 {"artists", Value::object()}}}}},
                    {"presets", Value::array({preset("flat", "Flat", 0.0), preset("quiet", "Quiet", kQuietDb)})}};
        for (std::size_t i = 0; i < morePresets; ++i) {
            const std::string id = "p-" + std::to_string(i);
            saved["presets"].push_back(preset(id.c_str(), ("Mine " + std::to_string(i)).c_str(), 0.0));
        }
        kt::write_file(data / "zov.json", korvel::json::write(saved));
        adapter.stream(kSong);
        adapter.linger();
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string(), "--adapter", adapter.root().string()},
                                          {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        ZovClient client;
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        store = std::make_unique<EQStore>(client, main, std::make_shared<MemoryDefaults>(), LiveEffects::inert(), Secrets{},
                                          [] {
                                              // Played before: a track by Nina Simone.
                                              auto history = std::make_shared<SeenHistory>();
                                              SeenTrack nina;
                                              nina.service = "org.mpris.MediaPlayer2.mpv";
                                              nina.track = "name:sinnerman";
                                              nina.album = "name:pastel blues";
                                              nina.artist = "name:nina simone";
                                              nina.title = "Sinnerman";
                                              nina.albumName = "Pastel Blues";
                                              nina.artistName = "Nina Simone";
                                              nina.lastSeen = std::chrono::system_clock::now() - std::chrono::hours(24);
                                              history->rows.set({nina});
                                              return history;
                                          });
        store->outside.log = [](const std::string&) {};
        loop = spawn(main, store->connectionLoop.run());
        // Connected, and the song playing now is in the record beside the one played before.
        ASSERT_TRUE(until([&] {
            return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected && store->playback.seenMusic() &&
                   store->playback.seenMusic()->rows.peek().size() == 2 && store->context.contextEQAvailable();
        })) << daemon->stderr_text();
        window = std::make_unique<AutoPresetsWindow>(store->context.autoPresetsSource(), main);
        FrameSource::install(window.get(), &clock);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    }
    void TearDown() override {
        window.reset();
        loop.cancel();
        until([&] { return loop.done(); }, 5000);
        store.reset();
        korvel::app::testing::settlePosted();
    }

    // Clicks Add; true once the sheet it opens shows (and, with `exposed`, is on the screen).
    bool openSheet(bool exposed = false) {
        QTest::mouseClick(&window->addButton(), Qt::LeftButton, {}, window->addButton().rect().center());
        return until([&] { return window->sheet() && window->sheet()->isVisible(); }) &&
               (!exposed || QTest::qWaitForWindowExposed(window->sheet(), 30000));
    }
    // Shows the window again, for a window manager started since to frame it.
    bool reframe() {
        window->hide();
        window->show();
        return QTest::qWaitForWindowExposed(window.get(), 30000);
    }
    bool until(const std::function<bool()>& done, int ms = 20000) {
        return QTest::qWaitFor(
            [&] {
                clock.settle();
                return done();
            },
            ms);
    }

    // The recorded tone's level against what the app plays in each of its last `count`
    // windows, once the recording has grown by that much more.
    std::vector<double> recentLevels(std::size_t count) {
        const std::uintmax_t wanted = kt::recorded_bytes(played) + (count + 1) * kWindow * 2 * sizeof(float);
        EXPECT_TRUE(until([&] { return kt::recorded_bytes(played) >= wanted; }, 30000));
        const std::vector<double> left = kt::read_recording(played).left;
        std::vector<double> levels;
        for (std::size_t i = 0; i < count && i < left.size() / kWindow; ++i) {
            const std::size_t start = (left.size() / kWindow - 1 - i) * kWindow;
            levels.push_back(20 * std::log10(std::max(kt::tone_amplitude(left, start, kWindow, kToneHz, kRateHz), 1e-12)) -
                             kPlayedDbfs);
        }
        return levels;
    }
    // The level the speakers settle on, over half a second: once the engine runs, the newest
    // windows are read until they agree within 0.2 dB, so that a change still on its way,
    // or the engine's start (quiet for a moment while it takes the app's sound over), lies
    // behind them.
    double steadyLevel() {
        EXPECT_TRUE(until([&] { return store->health.status().peek().running; })) << daemon->stderr_text();
        std::vector<double> levels;
        const bool steady = until(
            [&] {
                levels = recentLevels(5);
                if (levels.size() != 5) return false;
                const auto [low, high] = std::ranges::minmax(levels);
                return high - low <= 0.2;
            },
            30000);
        EXPECT_TRUE(steady) << "the speakers never played steadily; the last levels: " << ::testing::PrintToString(levels);
        double sum = 0;
        for (double level : levels) sum += level;
        return levels.empty() ? NAN : sum / double(levels.size());
    }
};

}  // namespace

TEST_F(AutoPresetsWindowTest, AnArtistFoundInThePlayedMusicGetsAQuietPresetThatTheDaemonPlaysUntilItIsRemoved) {
    EXPECT_TRUE(window->findChild<QWidget*>("auto-presets.add")->isEnabled());
    EXPECT_EQ(store->presets.overlay().peek(), std::nullopt);
    const double before = steadyLevel();
    EXPECT_NEAR(before, 0.0, 0.5);

    ASSERT_TRUE(openSheet());
    AddAutoPresetSheet& sheet = *window->sheet();
    ASSERT_TRUE(until([&] { return sheet.field().hasFocus(); }));
    EXPECT_FALSE(sheet.addButton().isEnabled());
    QTest::keyClicks(&sheet.field(), "some");
    const std::string artist = std::string("artist\x1f") + "name:some band";
    ASSERT_TRUE(until([&] { return sheet.row(artist) != nullptr; }));
    QTest::keyClick(&sheet.field(), Qt::Key_Down);  // the first result: the artist
    EXPECT_EQ(sheet.adding().chosenID(), artist);
    ASSERT_TRUE(until([&] { return sheet.addButton().isEnabled(); }));
    // The preset: the pop-up opened from the keyboard, "Quiet" typed and picked.
    QTest::keyClick(&sheet.presetButton(), Qt::Key_Down);
    PopUpListHost* host = PopUpListHost::of(&sheet.presetButton());
    ASSERT_TRUE(host && host->listView() && host->listView()->isVisible());
    QTest::keyClicks(host->listView(), "Qu");
    QTest::keyClick(host->listView(), Qt::Key_Return);
    EXPECT_EQ(sheet.adding().using_(), "quiet");
    // The pop-up keeps the settings pop-ups' width, whatever the name it shows.
    EXPECT_EQ(sheet.presetButton().width(), 230);
    // Drawn at rest: a control's look moves to its new state once it is drawn, on the
    // window's clock, which is run to its end.
    ASSERT_TRUE(until([&] {
        (void)sheet.grab();
        return !FrameSource::of(&sheet).busy();
    }));

    // At rest: the artist's row picked and no other, the pop-up naming the preset, and
    // Add ready.
    // (The kit's rows carry no meta-object of their own: they are told apart by type.)
    int rows = 0;
    for (QWidget* child : sheet.findChildren<QWidget*>())
        if (const auto* row = dynamic_cast<const FoundRow*>(child)) {
            ++rows;
            EXPECT_EQ(row->picked(), row == sheet.row(artist)) << row->text().toStdString();
        }
    EXPECT_GE(rows, 2);
    EXPECT_EQ(sheet.presetButton().value(), "Quiet");
    ui::testing::expectMatchesReference(sheet.grab().toImage(), "add-sheet-artist", "auto-presets");

    QTest::mouseClick(&sheet.addButton(), Qt::LeftButton, {}, sheet.addButton().rect().center());
    ASSERT_TRUE(until([&] { return !window->sheet(); }));
    // Shown at once, stored by the daemon, and played while the artist plays.
    ASSERT_TRUE(until([&] { return window->row(artist) != nullptr; }));
    ASSERT_TRUE(until([&] {
        const auto& o = store->presets.overlay().peek();
        return o && o->preset == "quiet" && o->scope == ContextScope::artist && o->key == "name:some band";
    })) << daemon->stderr_text();
    EXPECT_EQ(store->context.contextAssignments().peek().snapshot->artists, (std::map<std::string, std::string>{{"name:some band", "quiet"}}));
    EXPECT_NEAR(steadyLevel(), before + kQuietDb, 0.5);
    until([&] { return !store->context.contextAssignmentNote(); });
    ui::testing::expectMatchesReference(window->grab().toImage(), "window-one-rule", "auto-presets");

    // The row's remove button takes the rule away again.
    auto* remove = window->row(artist)->findChild<QWidget*>("auto-presets.remove");
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    ASSERT_TRUE(until([&] { return !store->presets.overlay().peek(); })) << daemon->stderr_text();
    ASSERT_TRUE(until([&] { return window->row(artist) == nullptr; }));
    EXPECT_TRUE(store->context.contextAssignments().peek().snapshot->artists.empty());
}

TEST_F(AutoPresetsWindowTest, EscapeClosesTheSheetThenTheWindowAndATypedNameNeedsNoMusicPlayed) {
    window->model().add();
    ASSERT_TRUE(until([&] { return window->sheet() && window->sheet()->isVisible(); }));
    AddAutoPresetSheet* sheet = window->sheet();
    QTest::keyClicks(&sheet->field(), "Nobody Here");
    ASSERT_TRUE(until([&] { return sheet->findChild<QWidget*>("auto-presets.typed") != nullptr; }));
    auto* said = sheet->findChild<QLabel*>("auto-presets.message");
    ASSERT_TRUE(said);
    EXPECT_EQ(said->text().toStdString(), "Nothing you played matches \"Nobody Here\".");
    QTest::keyClick(&sheet->field(), Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !window->sheet(); }));
    EXPECT_FALSE(window->model().adding.peek());
    EXPECT_TRUE(window->isVisible());

    // A typed track name added from the keyboard alone.
    window->model().add();
    ASSERT_TRUE(until([&] { return window->sheet() != nullptr; }));
    sheet = window->sheet();
    QTest::keyClicks(&sheet->field(), "Blue Song");
    QTest::keyClick(&sheet->field(), Qt::Key_Up);  // the last row: the typed track name
    QTest::keyClick(&sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return !window->sheet(); }));
    const std::string track = std::string("track\x1f") + "name:blue song";
    ASSERT_TRUE(until([&] { return window->row(track) != nullptr; }));
    // The selected preset plays for it, so nothing else plays; the daemon holds the rule.
    ASSERT_TRUE(until([&] { return !store->context.contextAssignments().peek().hasPending(); }));
    EXPECT_EQ(store->context.contextAssignments().peek().snapshot->tracks, (std::map<std::string, std::string>{{"name:blue song", "flat"}}));

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    window->show();
    EXPECT_FALSE(window->sheet());
    EXPECT_TRUE(window->row(track));
}

// Under a window manager with no compositor (openbox), the sheet opened from the window
// shows on the screen as it draws itself, without a key typed or the sheet moved: what
// the screen shows in the sheet's place is the sheet's own drawing, not black and not the
// window beneath.
TEST_F(AutoPresetsWindowTest, UnderOpenboxWithoutACompositorTheSheetShowsOnTheScreenAsItDrawsItself) {
    korvel::app::testing::WindowManager openbox(std::getenv("DISPLAY"));
    ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
    korvel::app::testing::paintRoot(QColor(40, 110, 190));
    ASSERT_TRUE(reframe());
    ASSERT_TRUE(openSheet(true));
    AddAutoPresetSheet& sheet = *window->sheet();
    int unlike = 0, black = 0;
    auto shownAsDrawn = [&] {
        const QImage drawn = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown = korvel::app::testing::screenPixels(QRect(sheet.mapToGlobal(QPoint(0, 0)), sheet.size()));
        if (shown.size() != drawn.size()) return false;
        unlike = black = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor seen = shown.pixelColor(x, y), meant = drawn.pixelColor(x, y);
                if (std::abs(seen.red() - meant.red()) + std::abs(seen.green() - meant.green()) +
                        std::abs(seen.blue() - meant.blue()) > 24)
                    ++unlike;
                if (seen.lightness() < 10 && meant.lightness() >= 10) ++black;
            }
        // The field's blinking text cursor aside.
        return unlike <= shown.width() * shown.height() / 200;
    };
    EXPECT_TRUE(until(shownAsDrawn, 5000)) << unlike << " pixels unlike the sheet's drawing, " << black << " black";
    EXPECT_EQ(black, 0);
}

// Typed into, the sheet shows what matches at once: the played artist's row, whole inside
// the results' visible part, and the "Nothing you played matches" line for a query that
// matches nothing, the sheet inside its window at every step.
TEST_F(AutoPresetsWindowTest, TypingShowsTheMatchingRowOrTheNothingLineAtOnce) {
    ASSERT_TRUE(openSheet());
    AddAutoPresetSheet& sheet = *window->sheet();
    ASSERT_TRUE(until([&] { return sheet.field().hasFocus(); }));
    auto inside = [&] { return window->geometry().contains(sheet.geometry()); };
    const std::string artist = std::string("artist\x1f") + "name:some band";
    QString typed;
    for (const QChar c : QString("some")) {
        typed += c;
        QTest::keyClicks(&sheet.field(), QString(c));
        SCOPED_TRACE(typed.toStdString());
        EXPECT_TRUE(until(inside)) << "the sheet at " << sheet.geometry().y() << "+" << sheet.height()
                                   << " passes its window at " << window->geometry().y() << "+" << window->height();
    }
    ASSERT_TRUE(until([&] { return sheet.row(artist) != nullptr; }));
    auto* area = sheet.findChild<QAbstractScrollArea*>();
    ASSERT_TRUE(area);
    auto rowSeen = [&] {
        QWidget* row = sheet.row(artist);
        if (!row || !row->isVisible()) return false;
        const QRect at(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
        return at.height() > 20 && area->viewport()->rect().contains(at);
    };
    EXPECT_TRUE(until(rowSeen)) << "the results show " << area->viewport()->height() << " px";

    QTest::keyClick(&sheet.field(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&sheet.field(), "zzqx");
    auto nothingSeen = [&] {
        auto* said = sheet.findChild<QLabel*>("auto-presets.message");
        return said && said->isVisible() && said->text().startsWith("Nothing you played matches") &&
               area->viewport()->rect().contains(QRect(said->mapTo(area->viewport(), QPoint(0, 0)), said->size()));
    };
    EXPECT_TRUE(until(nothingSeen)) << "the results show " << area->viewport()->height() << " px";
    EXPECT_TRUE(until(inside));
}

// Typed into, the sheet grows by its typed-name rows and the messages under the field, but
// never past its window: after 30 characters it lies inside the Auto Presets window, with
// its buttons whole and its rows scrolled to rather than cut, with and without a window
// manager (openbox) placing it.
TEST_F(AutoPresetsWindowTest, TheSheetStaysInsideItsWindowAfterThirtyTypedCharacters) {
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        std::unique_ptr<korvel::app::testing::WindowManager> openbox;
        if (managed) {
            openbox = std::make_unique<korvel::app::testing::WindowManager>(std::getenv("DISPLAY"));
            ASSERT_TRUE(openbox->running()) << "openbox did not start (scripts/setup installs it)";
            ASSERT_TRUE(reframe());
        }
        ASSERT_TRUE(openSheet(true));
        AddAutoPresetSheet& sheet = *window->sheet();
        const QString typed = "A long name typed in full, 30.";
        ASSERT_EQ(typed.size(), 30);
        sheet.field().setFocus();
        QTest::keyClicks(&sheet.field(), typed);
        ASSERT_EQ(sheet.adding().query(), typed.toStdString());
        auto inside = [&] {
            QCoreApplication::processEvents();
            return window->geometry().contains(sheet.geometry());
        };
        EXPECT_TRUE(until(inside)) << "the sheet at " << sheet.geometry().y() << "+" << sheet.height() << " passes its window at "
                                   << window->geometry().y() << "+" << window->height();
        for (QWidget* button : {static_cast<QWidget*>(&sheet.addButton()), static_cast<QWidget*>(&sheet.cancelButton())})
            EXPECT_TRUE(sheet.rect().contains(QRect(button->mapTo(&sheet, QPoint(0, 0)), button->size())))
                << "a button is cut";
        // Every typed-name row is there to scroll to.
        EXPECT_FALSE(sheet.adding().typedRows().empty());
        for (const auto& found : sheet.adding().typedRows()) EXPECT_TRUE(sheet.row(found.id())) << found.id();
        QTest::keyClick(&sheet, Qt::Key_Escape);
        ASSERT_TRUE(until([&] { return !window->sheet(); }));
    }
}

// The items under each scope's heading of the "Assign Preset" menu's entries, up to its
// first separator.
std::vector<std::vector<const PopUpItem*>> scopeSections(const PopUpEntries& entries) {
    std::vector<std::vector<const PopUpItem*>> sections;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const PopUpEntry& entry = entries[index];
        if (std::holds_alternative<PopUpEntry::Separator>(entry.kind)) break;
        if (std::holds_alternative<PopUpEntry::Heading>(entry.kind) && index > 0)
            sections.emplace_back();
        else if (entry.asItem() && !sections.empty())
            sections.back().push_back(entry.asItem());
    }
    return sections;
}

// The panel's now-playing row (with its "Assign Preset" menu) in a window of the panel's
// size, showing the adapter's song.
struct NowPlayingFace {
    QWidget face;
    PopUpListHost* host;
    ContextEQNowPlaying* now;
    AutoPresetsWindowTest& test;
    explicit NowPlayingFace(AutoPresetsWindowTest& t) : test(t) {
        face.resize(380, 640);
        host = PopUpListHost::install(&face);
        now = new ContextEQNowPlaying(test.store->context.contextEQSource(), test.main, &face);
        now->setGeometry(16, 120, 348, now->sizeHint().height());
        face.show();
    }
    bool ready() {
        return QTest::qWaitForWindowExposed(&face, 30000) &&
               test.until([&] { return now->isVisible() && now->line() == "Blue Song"; });
    }
};

// The panel's "Assign Preset" menu while the adapter's song plays over MPRIS, in a window
// of the panel's size on a 1366 × 768 screen. The song has no catalogue id, so only its
// artist can be matched: the track and album items are greyed. The list opens at its
// top with its first line whole; each section offers every preset once, under a title no
// other reads like (the built-in 10-band and parametric designs share names such as
// "Rock", and "Hip Hop" beside "Hip-Hop"); scrolled to by the keyboard, the row at its top
// edge is whole, and the typed pick reaches the daemon as the artist's rule.
TEST_F(AutoPresetsWindowTest, TheAssignPresetMenuOpensAtItsTopAndNamesEachPresetOnce) {
    NowPlayingFace shown(*this);
    ASSERT_TRUE(shown.ready());
    PopUpListHost* host = shown.host;
    ContextEQNowPlaying* now = shown.now;
    PopUpListButton& assign = now->assignButton();
    QTest::mouseClick(&assign, Qt::LeftButton, {}, assign.rect().center());
    ASSERT_TRUE(until([&] { return host->listView() && host->listView()->isVisible(); }));
    QCoreApplication::processEvents();
    PopUpListView& list = *host->listView();
    auto shownAt = [&](PopUpRow* row) { return QRect(row->mapTo(&list, QPoint(0, 0)), row->size()); };
    // The row at the list's top edge, and whether the list shows it whole.
    auto topRowWhole = [&] {
        for (PopUpRow* row : list.rows())
            if (row && shownAt(row).bottom() >= 0) return list.rect().contains(shownAt(row));
        return false;
    };
    const auto& rows = list.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rows[0])->text(QAccessible::Name), "Now Playing");
    EXPECT_TRUE(list.rect().contains(shownAt(rows[0]))) << "the first line is cut at " << shownAt(rows[0]).y();

    auto heard = [](const QString& title) {
        QString out;
        for (QChar c : title)
            if (c.isLetterOrNumber()) out += c.toCaseFolded();
        return out;
    };
    const std::size_t presets = store->presets.presets().peek().size();
    const auto sections = scopeSections(host->lists().shown()->entries);
    ASSERT_EQ(sections.size(), 3u) << "track, album and artist";
    for (std::size_t s = 0; s < sections.size(); ++s) {
        SCOPED_TRACE(s);
        ASSERT_EQ(sections[s].size(), presets);
        std::set<QString> seen;
        std::set<QString> titles;
        for (const PopUpItem* item : sections[s]) {
            EXPECT_TRUE(seen.insert(heard(item->title)).second) << "two items read " << item->title.toStdString();
            titles.insert(item->title);
            EXPECT_EQ(item->enabled, s == 2) << item->title.toStdString();
        }
        for (const char* both : {"Rock (10-band)", "Rock (Parametric)", "Hip Hop (10-band)", "Hip-Hop (Parametric)"})
            EXPECT_TRUE(titles.contains(both)) << both;
        EXPECT_TRUE(titles.contains("Quiet"));
    }
    // The greyed track and album sections show one run of items between them: the menu
    // holds the items of two sections, not three.
    std::set<const void*> chunks;
    std::size_t held = 0;
    for (const auto& chunk : host->lists().shown()->entries.chunks())
        if (chunks.insert(chunk.get()).second) held += chunk->size();
    EXPECT_LE(held, 2 * presets + 16) << "of " << host->lists().shown()->entries.size();

    // Down goes to the first artist item, far below: the list scrolls to it, and the row
    // left at its top edge is whole.
    QTest::keyClick(&list, Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_GT(list.scrollOffset(), 0);
    EXPECT_TRUE(topRowWhole());
    QTest::keyClicks(&list, "Qu");
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_TRUE(until([&] {
        const auto& rules = store->context.contextAssignments().peek();
        return rules.snapshot && !rules.hasPending() && !rules.snapshot->artists.empty();
    })) << daemon->stderr_text();
    EXPECT_EQ(store->context.contextAssignments().peek().snapshot->artists,
              (std::map<std::string, std::string>{{"name:some band", "quiet"}}));
}

// The "Assign Preset" menu keeps its items from one opening to the next, and follows the
// store's list: a preset added on korveld is offered under every scope at the next opening.
TEST_F(AutoPresetsWindowTest, TheAssignPresetMenuKeptBetweenOpensFollowsTheStoresList) {
    NowPlayingFace shown(*this);
    ASSERT_TRUE(shown.ready());
    PopUpListHost* host = shown.host;
    ContextEQNowPlaying* now = shown.now;
    PopUpListButton& assign = now->assignButton();
    // The titles under each scope's heading, the menu opened by a click and closed by Escape.
    auto opened = [&] {
        std::vector<std::vector<QString>> sections;
        QTest::mouseClick(&assign, Qt::LeftButton, {}, assign.rect().center());
        if (!until([&] { return host->listView() && host->listView()->isVisible(); })) return sections;
        for (const auto& items : scopeSections(host->lists().shown()->entries)) {
            sections.emplace_back();
            for (const PopUpItem* item : items) sections.back().push_back(item->title);
        }
        QTest::keyClick(host->listView(), Qt::Key_Escape);
        EXPECT_TRUE(until([&] { return !host->listView() || !host->listView()->isVisible(); }));
        return sections;
    };
    const std::size_t presets = store->presets.presets().peek().size();
    const auto first = opened();
    ASSERT_EQ(first.size(), 3u) << "track, album and artist";
    for (const auto& section : first) EXPECT_EQ(section.size(), presets);
    EXPECT_EQ(opened(), first);

    std::set<std::string> before;
    for (const Preset& p : store->presets.presets().peek()) before.insert(p.id);
    ASSERT_TRUE(store->presets.duplicateDraft());
    ASSERT_TRUE(until([&] { return store->presets.presets().peek().size() == presets + 1; })) << daemon->stderr_text();
    QString added;
    for (const Preset& p : store->presets.presets().peek())
        if (!before.contains(p.id)) added = QString::fromStdString(p.name);
    ASSERT_FALSE(added.isEmpty());
    const auto third = opened();
    ASSERT_EQ(third.size(), 3u);
    for (const auto& section : third) {
        EXPECT_EQ(section.size(), presets + 1);
        EXPECT_NE(std::ranges::find(section, added), section.end()) << added.toStdString() << " is not offered";
    }
}

// The add sheet's "Use preset" pop-up, opened with the mouse, offers every preset of the
// store's list with the one in use ticked, keeps its items between openings and follows
// the list: a preset added on korveld is offered at the next opening, and a click on its
// row makes the sheet add the rule with that preset, which reaches the daemon.
TEST_F(AutoPresetsWindowTest, TheSheetsPresetPopUpKeptBetweenOpensOffersAPresetAddedOnTheDaemon) {
    ASSERT_TRUE(openSheet(true));
    AddAutoPresetSheet& sheet = *window->sheet();
    PopUpListButton& button = sheet.presetButton();
    PopUpListHost* host = PopUpListHost::of(&button);
    ASSERT_TRUE(host);
    // The titles offered and the one ticked, the pop-up opened by a click; left open.
    struct Offered {
        std::vector<std::string> titles;
        std::string ticked;
    };
    auto open = [&] {
        Offered offered;
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        if (!until([&] { return host->listView() && host->listView()->isVisible(); })) return offered;
        QCoreApplication::processEvents();
        for (const PopUpEntry& entry : host->lists().shown()->entries)
            if (const PopUpItem* item = entry.asItem()) {
                offered.titles.push_back(item->title.toStdString());
                if (item->ticked) offered.ticked = item->title.toStdString();
            }
        return offered;
    };
    auto close = [&] {
        QTest::keyClick(host->listView(), Qt::Key_Escape);
        return until([&] { return !host->listView() || !host->listView()->isVisible(); });
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const Preset& p : store->presets.presets().peek()) out.push_back(p.name);
        return out;
    };
    const Offered first = open();
    EXPECT_EQ(first.titles, names());
    EXPECT_EQ(first.ticked, "Flat") << "the selected preset is the one in use";
    ASSERT_TRUE(close());
    const Offered again = open();
    EXPECT_EQ(again.titles, first.titles);
    EXPECT_EQ(again.ticked, first.ticked);
    ASSERT_TRUE(close());

    std::set<std::string> before;
    for (const Preset& p : store->presets.presets().peek()) before.insert(p.id);
    ASSERT_TRUE(store->presets.duplicateDraft());
    ASSERT_TRUE(until([&] { return store->presets.presets().peek().size() == before.size() + 1; })) << daemon->stderr_text();
    std::string added;
    for (const Preset& p : store->presets.presets().peek())
        if (!before.contains(p.id)) added = p.id;
    ASSERT_FALSE(added.empty());
    // The store lists the copy at once, and its list again when korveld's comes: the
    // pop-up is opened once the two agree, so that no new list comes in while it is open
    // (an open pop-up follows it, and the rows would move under the click). Both must hold
    // the copy: an event korveld sent before it took the copy makes them agree without it.
    auto served = [&] {
        std::vector<std::string> ids;
        kt::HttpConnection connection(daemon->port());
        if (const auto reply = connection.exchange("GET", "/presets"))
            for (const auto& preset : korvel::json::parse(reply->body)) ids.push_back(preset["id"].get<std::string>());
        return ids;
    };
    ASSERT_TRUE(until([&] {
        std::vector<std::string> listed;
        for (const Preset& p : store->presets.presets().peek()) listed.push_back(p.id);
        return std::ranges::find(listed, added) != listed.end() && listed == served();
    })) << daemon->stderr_text();
    const std::string addedName = store->presets.presets().peek().find(added)->name;

    const Offered third = open();
    EXPECT_EQ(third.titles, names());
    const auto at = std::ranges::find(third.titles, addedName);
    ASSERT_NE(at, third.titles.end()) << addedName << " is not offered";
    // The click on the added preset's row picks it and closes the pop-up.
    const std::size_t index = static_cast<std::size_t>(at - third.titles.begin());
    const auto& rows = host->listView()->rows();
    ASSERT_LT(index, rows.size());
    PopUpRow* row = rows[index];
    ASSERT_TRUE(row && row->isVisible());
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_TRUE(until([&] { return !host->listView() || !host->listView()->isVisible(); }));
    EXPECT_EQ(sheet.adding().using_(), added);
    EXPECT_EQ(button.value().toStdString(), addedName);
    const Offered fourth = open();
    EXPECT_EQ(fourth.ticked, addedName);
    ASSERT_TRUE(close());

    // Added for the artist playing: the daemon keeps the rule with the preset picked.
    QTest::keyClicks(&sheet.field(), "some");
    const std::string artist = std::string("artist\x1f") + "name:some band";
    ASSERT_TRUE(until([&] { return sheet.row(artist) != nullptr; }));
    QWidget* found = sheet.row(artist);
    QTest::mouseClick(found, Qt::LeftButton, {}, found->rect().center());
    ASSERT_TRUE(until([&] { return sheet.addButton().isEnabled(); }));
    EXPECT_EQ(sheet.adding().using_(), added);
    QTest::mouseClick(&sheet.addButton(), Qt::LeftButton, {}, sheet.addButton().rect().center());
    ASSERT_TRUE(until([&] {
        const auto& rules = store->context.contextAssignments().peek();
        return rules.snapshot && !rules.hasPending() && !rules.snapshot->artists.empty();
    })) << daemon->stderr_text();
    EXPECT_EQ(store->context.contextAssignments().peek().snapshot->artists,
              (std::map<std::string, std::string>{{"name:some band", added}}));
}

namespace {

// Under openbox on a screen of `size`, the user types "Nin": at each key the sheet, its
// title bar included (read from the X server), lies inside the Auto Presets window's
// content, below that window's own title bar; Nina Simone's row shows whole in the
// results as soon as "Nin" is typed. Typing chooses nothing, so Add waits for a row to be
// picked; a click on the row makes it ready. More characters keep the sheet inside.
void typeNinUnderOpenbox(AutoPresetsWindowTest& t, QSize size) {
    ASSERT_EQ(t.window->screen()->geometry().size(), size);
    korvel::app::testing::WindowManager openbox(std::getenv("DISPLAY"));
    ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
    ASSERT_TRUE(t.reframe());
    namespace x = korvel::app::testing;
    // The window framed, its title bar over its content, as a user finds it.
    ASSERT_TRUE(t.until([&] {
        const QRect framed = x::serverFrame(t.window->winId());
        return framed.height() > t.window->height() && t.window->geometry().top() > framed.top();
    }));
    ASSERT_TRUE(t.openSheet(true));
    AddAutoPresetSheet& sheet = *t.window->sheet();
    QRect frame, content;
    auto inside = [&] {
        QCoreApplication::processEvents();
        frame = x::serverFrame(sheet.winId());
        content = QRect(x::serverPlace(t.window->winId()), t.window->size());
        // Framed: openbox gave the sheet a title bar of its own.
        return frame.height() > sheet.height() && content.contains(frame);
    };
    auto where = [&] {
        return ::testing::Message() << "the sheet's frame at " << frame.x() << "," << frame.y() << " + " << frame.width()
                                    << "x" << frame.height() << " passes the window's content at " << content.x() << ","
                                    << content.y() << " + " << content.width() << "x" << content.height()
                                    << " (Qt has the sheet's frame at " << sheet.frameGeometry().x() << ","
                                    << sheet.frameGeometry().y() << ", the window's content at " << t.window->geometry().x()
                                    << "," << t.window->geometry().y() << ", the sheet at " << sheet.geometry().y() << ", "
                                    << sheet.width() << "x" << sheet.height() << " where its layout fixed "
                                    << sheet.minimumWidth() << "x" << sheet.minimumHeight() << ")";
    };
    ASSERT_TRUE(t.until(inside)) << where();
    ASSERT_TRUE(t.until([&] { return sheet.field().hasFocus(); }));
    auto* area = sheet.findChild<QAbstractScrollArea*>();
    ASSERT_TRUE(area);
    const std::string nina = std::string("artist\x1f") + "name:nina simone";
    auto ninaSeen = [&] {
        QWidget* row = sheet.row(nina);
        if (!row || !row->isVisible()) return false;
        const QRect at(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
        return at.height() > 20 && area->viewport()->rect().contains(at);
    };
    QString typed;
    for (const QChar c : QString("Nin")) {
        typed += c;
        SCOPED_TRACE(typed.toStdString());
        QTest::keyClicks(&sheet.field(), QString(c));
        EXPECT_TRUE(t.until(inside)) << where();
    }
    ASSERT_TRUE(t.until(ninaSeen)) << "the results show " << area->viewport()->height() << " px";
    EXPECT_FALSE(sheet.addButton().isEnabled()) << "typing chose a row";
    QWidget* row = sheet.row(nina);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(sheet.adding().chosenID(), nina);
    EXPECT_TRUE(t.until([&] { return sheet.addButton().isEnabled(); }));
    for (const QChar c : QString("a Simone, live at Montreux")) {
        typed += c;
        SCOPED_TRACE(typed.toStdString());
        QTest::keyClicks(&sheet.field(), QString(c));
        EXPECT_TRUE(t.until(inside)) << where();
    }
    QWidget* add = &sheet.addButton();
    EXPECT_TRUE(sheet.rect().contains(QRect(add->mapTo(&sheet, QPoint(0, 0)), add->size()))) << "Add is cut";
}

}  // namespace

TEST_F(AutoPresetsWindowTest, TypingNinUnderOpenboxShowsNinaInsideTheWindowOnA1600By1000Screen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1600x1000x24"})) return;
    typeNinUnderOpenbox(*this, QSize(1600, 1000));
}

TEST_F(AutoPresetsWindowTest, TypingNinUnderOpenboxShowsNinaInsideTheWindowOnA1366By768Screen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    typeNinUnderOpenbox(*this, QSize(1366, 768));
}

namespace {

// A store of more than 600 presets (the built-in ones beside 602 saved), long enough for
// the menus' kept items to lie in several chunks, and another client of korveld that
// adds, renames and removes presets.
struct AutoPresetsOfAThousandTest : AutoPresetsWindowTest {
    AutoPresetsOfAThousandTest() { morePresets = 600; }

    // Opens `button`'s list by a click, or closes it by Escape; true once it shows, or went.
    bool openList(PopUpListButton& button, PopUpListHost* host) {
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        return until([&] { return host->listView() && host->listView()->isVisible(); });
    }
    bool closeList(PopUpListHost* host) {
        QTest::keyClick(host->listView(), Qt::Key_Escape);
        return until([&] { return !host->listView() || !host->listView()->isVisible(); });
    }
    // True once korveld answered `method` on `target` with success.
    bool other(const char* method, const std::string& target, const std::string& body = {}) {
        kt::HttpConnection connection(daemon->port());
        const auto reply = connection.exchange(method, target, {{"Content-Type", "application/json"}}, body);
        return reply && reply->status / 100 == 2;
    }
    static std::string presetJson(const std::optional<std::string>& id, const std::string& name) {
        korvel::json::Value value{{"name", name}, {"kind", "parametric"}, {"auto_preamp", false}, {"global", 0.0},
                                  {"bands", korvel::json::Value::array()}};
        if (id) value["id"] = *id;
        return korvel::json::write(value);
    }
    // True once the store lists what korveld serves, with `check` true of the list.
    bool followed(const std::function<bool(const PresetList&)>& check) {
        auto served = [&] {
            std::vector<std::string> names;
            kt::HttpConnection connection(daemon->port());
            if (const auto reply = connection.exchange("GET", "/presets"))
                for (const auto& preset : korvel::json::parse(reply->body)) names.push_back(preset["name"].get<std::string>());
            return names;
        };
        return until([&] {
            const PresetList& listed = store->presets.presets().peek();
            if (!check(listed)) return false;
            std::vector<std::string> names;
            for (const Preset& p : listed) names.push_back(p.name);
            return names == served();
        });
    }
    // The three changes another client makes, each followed by the store, with what the
    // menus must show after it: a preset renamed to a name that reads like "Quiet" (both
    // then titled with their kind in the Assign Preset menu), one added, one removed.
    struct Change {
        const char* what;
        std::function<bool(AutoPresetsOfAThousandTest&)> make;
        std::function<bool(const PresetList&)> done;
    };
    // Opens `button`'s list once, then after each change, handing `check` the entries of
    // the opening before and of this one while the list is open.
    void afterEachChange(PopUpListButton& button, PopUpListHost* host,
                         const std::function<void(const PopUpEntries& before, const PopUpEntries& now)>& check) {
        ASSERT_TRUE(openList(button, host));
        PopUpEntries before = host->lists().shown()->entries;
        ASSERT_TRUE(closeList(host));
        for (const auto& change : changes()) {
            SCOPED_TRACE(change.what);
            ASSERT_TRUE(change.make(*this));
            ASSERT_TRUE(followed(change.done)) << daemon->stderr_text();
            ASSERT_TRUE(openList(button, host));
            const PopUpEntries now = host->lists().shown()->entries;
            check(before, now);
            before = now;
            ASSERT_TRUE(closeList(host));
        }
    }
    // The sheet's case below, on the screen the program runs on.
    void sheetPopUpFollowsAnotherClient();
    // The Assign Preset menu's case below, on the screen the program runs on.
    // `adding`: whether the changes add a preset (korveld takes none beyond a thousand of
    // the user's own).
    void assignMenuMadeAsideFollowsEachChange(bool adding = true);
    static std::vector<Change> changes() {
        return {
            {"renamed", [](auto& t) { return t.other("POST", "/presets", presetJson("p-300", "QUIET!")); },
             [](const PresetList& l) { return l.find("p-300") && l.find("p-300")->name == "QUIET!"; }},
            {"added", [](auto& t) { return t.other("POST", "/presets", presetJson(std::nullopt, "Zz Added")); },
             [](const PresetList& l) { return std::ranges::any_of(l, [](const Preset& p) { return p.name == "Zz Added"; }); }},
            {"removed", [](auto& t) { return t.other("DELETE", "/presets/p-100"); },
             [](const PresetList& l) { return !l.contains("p-100"); }},
        };
    }
};

// What a screen reader reads of the shown list: each row's name, and the one selected.
std::pair<std::vector<QString>, QString> spoken(PopUpListView& list) {
    std::pair<std::vector<QString>, QString> out;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&list);
    if (!read) return out;
    for (int i = 0; i < read->childCount(); ++i) {
        QAccessibleInterface* row = read->child(i);
        if (!row || row->role() != QAccessible::MenuItem) continue;
        out.first.push_back(row->text(QAccessible::Name));
        if (row->state().selected) out.second = row->text(QAccessible::Name);
    }
    return out;
}

void AutoPresetsOfAThousandTest::sheetPopUpFollowsAnotherClient() {
    ASSERT_TRUE(openSheet(true));
    AddAutoPresetSheet& sheet = *window->sheet();
    PopUpListButton& button = sheet.presetButton();
    PopUpListHost* host = PopUpListHost::of(&button);
    ASSERT_TRUE(host);
    auto open = [&] { return openList(button, host); };
    auto close = [&] { return closeList(host); };
    auto names = [&] {
        std::vector<QString> out;
        for (const Preset& p : store->presets.presets().peek()) out.push_back(QString::fromStdString(p.name));
        return out;
    };
    ASSERT_GT(store->presets.presets().peek().size(), 600u);
    afterEachChange(button, host, [&](const PopUpEntries& before, const PopUpEntries& now) {
        EXPECT_EQ(now.size(), store->presets.presets().peek().size());
        const auto [read, selected] = spoken(*host->listView());
        EXPECT_EQ(read, names());
        EXPECT_EQ(selected, "Flat");
        // The preset's own chunk and the tick's are made again; the others are the kept ones.
        EXPECT_LE(korvel::app::testing::entriesMadeAgain(before, now), 3 * PopUpEntries::kChunk) << "of " << now.size();
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(open());
    QTest::keyClicks(host->listView(), "Zz");
    QTest::keyClick(host->listView(), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return !host->listView() || !host->listView()->isVisible(); }));
    EXPECT_EQ(button.value(), "Zz Added");
    ASSERT_TRUE(open());
    EXPECT_EQ(spoken(*host->listView()).second, "Zz Added");
    ASSERT_TRUE(close());
    // The items the window keeps for its sheets, which this sheet's pop-up is derived from.
    std::set<const PopUpChunk*> offered;
    for (const auto& chunk : window->model().offered.follow(window->model().presets()).chunks()) offered.insert(chunk.get());

    // A sheet made anew offers the window's kept items: its first opening makes the chunks
    // it reaches (the tick's and those in view) and shares the others' items.
    QTest::mouseClick(&sheet.cancelButton(), Qt::LeftButton, {}, sheet.cancelButton().rect().center());
    ASSERT_TRUE(until([&] { return !window->sheet(); }));
    ASSERT_TRUE(openSheet(true));
    PopUpListButton& anew = window->sheet()->presetButton();
    PopUpListHost* anewHost = PopUpListHost::of(&anew);
    ASSERT_TRUE(anewHost);
    const std::size_t madeBefore = PopUpChunk::derivedEntriesMade();
    ASSERT_TRUE(openList(anew, anewHost));
    const PopUpEntries shownAnew = anewHost->lists().shown()->entries;
    EXPECT_LE(PopUpChunk::derivedEntriesMade() - madeBefore, 2 * PopUpEntries::kChunk) << "of " << shownAnew.size();
    std::size_t notShared = 0;
    for (const auto& chunk : shownAnew.chunks())
        if (!offered.contains(PopUpChunk::shape(chunk).get())) notShared += chunk->size();
    EXPECT_LE(notShared, PopUpEntries::kChunk + PopUpEntries::kChunk / 4) << "the tick's chunk";
    const auto [read, selected] = spoken(*anewHost->listView());
    EXPECT_EQ(read, names());
    EXPECT_EQ(selected, "Flat");
    ASSERT_TRUE(closeList(anewHost));
}

}  // namespace

// The sheet's "Use preset" pop-up over more than 600 presets follows what another client
// of korveld does: a preset renamed, added or removed there shows at the next opening,
// opened by a click, with the one in use still ticked, and read so by a screen reader; of
// its items only those of the chunks around the change are made again. A type-select pick
// of the added preset moves the tick to it. A sheet made anew offers the items kept by its
// window, making only those it reaches. On the tests' screen and on a 1366 x 768 one.
TEST_F(AutoPresetsOfAThousandTest, TheSheetsPresetPopUpFollowsPresetsRenamedAddedAndRemovedByAnotherClient) {
    sheetPopUpFollowsAnotherClient();
}

TEST_F(AutoPresetsOfAThousandTest, TheSheetsPresetPopUpFollowsAnotherClientOnA1366By768Screen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    sheetPopUpFollowsAnotherClient();
}

// The "Assign Preset" menu over more than 600 presets follows what another client of
// korveld does: after a preset is renamed to a name that reads like another's, one added
// and one removed, each section offers what the menu made afresh offers (the two like
// names then told apart by their kind), read so by a screen reader, and only the items of
// the chunks around the change are made again; of the items that assign, an opening makes
// those of the chunks it reaches, not the section's.
TEST_F(AutoPresetsOfAThousandTest, TheAssignPresetMenuFollowsPresetsRenamedAddedAndRemovedByAnotherClient) {
    NowPlayingFace shown(*this);
    ASSERT_TRUE(shown.ready());
    PopUpListHost* host = shown.host;
    PopUpListButton& assign = shown.now->assignButton();
    auto titles = [](const PopUpEntries& entries) {
        std::vector<std::vector<QString>> out;
        for (const auto& items : scopeSections(entries)) {
            out.emplace_back();
            for (const PopUpItem* item : items) out.back().push_back(item->title);
        }
        return out;
    };
    PopUpEntries last;
    // The artist's items are made for the chunks an opening reaches: the highlighted first
    // item's (made again where the change reached it), at each opening since the list was
    // last read whole; a section's are three times as many.
    std::size_t madeSince = PopUpChunk::derivedEntriesMade();
    afterEachChange(assign, host, [&](const PopUpEntries& before, const PopUpEntries& now) {
        EXPECT_LE(PopUpChunk::derivedEntriesMade() - madeSince, 2 * PopUpEntries::kChunk) << "of " << now.size();
        const auto fresh = titles(ContextEQMenu::entries(store->context.contextEQSource()));
        EXPECT_EQ(titles(now), fresh);
        ASSERT_EQ(fresh.size(), 3u);
        EXPECT_EQ(fresh[0].size(), store->presets.presets().peek().size());
        std::vector<QString> read;
        for (const QString& name : spoken(*host->listView()).first)
            if (name != "Remove Assignment" && !name.startsWith("All Auto Presets")) read.push_back(name);
        std::vector<QString> listed;
        for (const auto& section : fresh) listed.insert(listed.end(), section.begin(), section.end());
        EXPECT_EQ(read, listed);
        // Three sections, each with the chunks around the change made again.
        EXPECT_LE(korvel::app::testing::entriesMadeAgain(before, now), 3 * 2 * PopUpEntries::kChunk + 16) << "of " << now.size();
        last = now;
        madeSince = PopUpChunk::derivedEntriesMade();
    });
    ASSERT_FALSE(HasFatalFailure());
    const auto sections = titles(last);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_NE(std::ranges::find(sections[2], "QUIET! (Parametric)"), sections[2].end());
    EXPECT_NE(std::ranges::find(sections[2], "Quiet (Parametric)"), sections[2].end());
    EXPECT_NE(std::ranges::find(sections[2], "Zz Added"), sections[2].end());
    EXPECT_EQ(std::ranges::find(sections[2], "Mine 100"), sections[2].end());
}

namespace {

// The store of the last cases with ten thousand presets in all.
struct AutoPresetsOfTenThousandTest : AutoPresetsOfAThousandTest {
    AutoPresetsOfTenThousandTest() { morePresets = 9998; }
};

// The titles under each scope's heading.
std::vector<std::vector<std::string>> sectionTitles(const PopUpEntries& entries) {
    std::vector<std::vector<std::string>> out;
    for (const auto& items : scopeSections(entries)) {
        out.emplace_back();
        for (const PopUpItem* item : items) out.back().push_back(item->title.toStdString());
    }
    return out;
}

void AutoPresetsOfAThousandTest::assignMenuMadeAsideFollowsEachChange(bool adding) {
    NowPlayingFace shown(*this);
    ASSERT_TRUE(shown.ready());
    PopUpListHost* host = shown.host;
    PopUpListButton& assign = shown.now->assignButton();
    ContextEQMenu::Kept& kept = shown.now->kept();
    const std::size_t presets = store->presets.presets().peek().size();
    ASSERT_GT(presets, 600u);

    // Made aside once the store listed the presets, before the menu opens.
    ASSERT_TRUE(until([&] { return kept.greyed() != nullptr; }));
    EXPECT_NE(kept.greyed()->madeOn, std::this_thread::get_id());
    ASSERT_EQ(kept.greyed()->items.size(), presets);
    PopUpEntries aside = kept.greyed()->items;
    std::set<const PopUpChunk*> asideChunks;
    for (const auto& chunk : aside.chunks()) asideChunks.insert(chunk.get());
    std::size_t greyedBefore = kept.itemsMade(), derivedBefore = PopUpChunk::derivedEntriesMade();

    // The first opening makes no greyed item, and of the artist's items that assign only
    // the chunk it highlights and those in view; the lines of its own (headings, notes,
    // the last item) are all the rest it shows that the run made aside does not hold.
    ASSERT_TRUE(openList(assign, host));
    PopUpEntries before = host->lists().shown()->entries;
    EXPECT_EQ(kept.itemsMade(), greyedBefore);
    EXPECT_LE(PopUpChunk::derivedEntriesMade() - derivedBefore, 2 * PopUpEntries::kChunk) << "of " << before.size();
    std::size_t notAside = 0;
    for (const auto& chunk : before.chunks())
        if (!asideChunks.contains(PopUpChunk::shape(chunk).get())) notAside += chunk->size();
    EXPECT_LE(notAside, 16u) << "of " << before.size();
    EXPECT_EQ(sectionTitles(before), sectionTitles(ContextEQMenu::entries(store->context.contextEQSource())));
    ASSERT_TRUE(closeList(host));

    // Another client's changes, each followed by the store: the next opening makes the
    // greyed items of the presets changed and of those whose names turn to be shared or
    // alone by it, each titled as the menu made afresh titles it.
    struct Step {
        const char* what;
        const char* method;
        std::string target, body;
        std::function<bool(const PresetList&)> done;
        std::size_t made;
        std::vector<std::string> offered, gone;
    };
    std::vector<Step> steps = {
        {"renamed", "POST", "/presets", presetJson("p-300", "Brand New"),
         [](const PresetList& l) { return l.find("p-300") && l.find("p-300")->name == "Brand New"; }, 1, {"Brand New", "Quiet"},
         {"Mine 300"}},
        {"renamed to read like another", "POST", "/presets", presetJson("p-300", "QUIET!"),
         [](const PresetList& l) { return l.find("p-300") && l.find("p-300")->name == "QUIET!"; }, 2,
         {"QUIET! (Parametric)", "Quiet (Parametric)"}, {"Quiet", "Brand New"}},
        {"a third read so", "POST", "/presets", presetJson("p-301", "Quiet?"),
         [](const PresetList& l) { return l.find("p-301") && l.find("p-301")->name == "Quiet?"; }, 1,
         {"Quiet? (Parametric)", "QUIET! (Parametric)", "Quiet (Parametric)"}, {"Mine 301"}},
        {"one of three removed", "DELETE", "/presets/p-300", "", [](const PresetList& l) { return !l.contains("p-300"); }, 0,
         {"Quiet? (Parametric)", "Quiet (Parametric)"}, {"QUIET! (Parametric)"}},
        {"the other of two removed", "DELETE", "/presets/p-301", "", [](const PresetList& l) { return !l.contains("p-301"); }, 1,
         {"Quiet"}, {"Quiet (Parametric)", "Quiet? (Parametric)"}},
    };
    if (adding)
        steps.push_back({"added", "POST", "/presets", presetJson(std::nullopt, "Zz Added"),
                         [](const PresetList& l) { return std::ranges::any_of(l, [](const Preset& p) { return p.name == "Zz Added"; }); },
                         1, {"Zz Added", "Quiet"}, {}});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(other(step.method, step.target, step.body));
        ASSERT_TRUE(followed(step.done)) << daemon->stderr_text();
        greyedBefore = kept.itemsMade();
        derivedBefore = PopUpChunk::derivedEntriesMade();
        ASSERT_TRUE(openList(assign, host));
        const PopUpEntries now = host->lists().shown()->entries;
        EXPECT_EQ(kept.itemsMade() - greyedBefore, step.made);
        EXPECT_LE(PopUpChunk::derivedEntriesMade() - derivedBefore, 2 * PopUpEntries::kChunk) << "of " << now.size();
        // Of the greyed run, the chunks the changed rows lie in are made again.
        const PopUpEntries greyed = kept.greyed()->items;
        EXPECT_LE(korvel::app::testing::entriesMadeAgain(aside, greyed), 2 * PopUpEntries::kChunk + PopUpEntries::kChunk / 2);
        aside = greyed;
        const auto sections = sectionTitles(now);
        EXPECT_EQ(sections, sectionTitles(ContextEQMenu::entries(store->context.contextEQSource())));
        ASSERT_EQ(sections.size(), 3u);
        for (const auto& section : sections) EXPECT_EQ(section.size(), store->presets.presets().peek().size());
        for (const std::string& title : step.offered)
            EXPECT_NE(std::ranges::find(sections[2], title), sections[2].end()) << title << " is not offered";
        for (const std::string& title : step.gone)
            EXPECT_EQ(std::ranges::find(sections[2], title), sections[2].end()) << title << " is offered";
        ASSERT_TRUE(closeList(host));
    }
}

}  // namespace

// The "Assign Preset" menu over more than 600 presets, and over ten thousand, finds its run
// of greyed items made off the main thread: its first opening makes none of them, and of
// the items that assign, only the chunks it reaches. After another client renames a preset,
// renames it to read like another's, names a third so, removes them one by one and adds
// one (not to ten thousand: korveld takes no more), the next opening makes the greyed items
// of the presets changed and of those whose titles gain or lose their kind by it, no
// other, and shows what the menu made afresh shows. On the tests' screen and on a
// 1366 x 768 one.
TEST_F(AutoPresetsOfAThousandTest, TheAssignPresetMenuFindsItsGreyedItemsMadeAsideAndRemakesOnlyTheChangedOnes) {
    assignMenuMadeAsideFollowsEachChange();
}

TEST_F(AutoPresetsOfAThousandTest, TheAssignPresetMenuFindsItsGreyedItemsMadeAsideOnA1366By768Screen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    assignMenuMadeAsideFollowsEachChange();
}

TEST_F(AutoPresetsOfTenThousandTest, TheAssignPresetMenuFindsItsGreyedItemsMadeAsideAndRemakesOnlyTheChangedOnes) {
    assignMenuMadeAsideFollowsEachChange(false);
}

namespace {

// The titles the Assign Preset menu gives `presets`, found apart from the menu: a name
// alone as it is, a name that reads like another's (its letters and digits, in one case)
// followed by its kind. For names of ASCII letters.
std::vector<std::string> titledApart(const PresetList& presets) {
    auto key = [](const std::string& name) {
        std::string out;
        for (char c : name)
            if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    std::map<std::string, int> count;
    for (const Preset& p : presets) ++count[key(p.name)];
    std::vector<std::string> out;
    for (const Preset& p : presets)
        out.push_back(count[key(p.name)] > 1 ? p.name + (p.kind == Kind::graphic ? " (10-band)" : " (Parametric)") : p.name);
    return out;
}

Preset namedPreset(std::string id, std::string name, Kind kind = Kind::parametric) {
    Preset p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    return p;
}

// Waits, as the event loop runs, for `done`.
bool waitedFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

}  // namespace

// The Assign Preset menu's greyed run over ten thousand presets: made off the main thread
// for the first list, and for a list whose every row is new; for each change of a few rows
// the menu makes the items of the rows changed and of those whose titles gain or lose
// their kind by it, no other, and of the run's chunks only those the change reaches are
// new. Every run is titled as the titles found apart from the menu.
TEST(AssignPresetMenuGreyedRun, IsMadeAsideAndFollowsEachChangeByTheItemsItChanged) {
    std::vector<Preset> many;
    for (int i = 0; i < 9996; ++i) many.push_back(namedPreset("p-" + std::to_string(i), "Mine " + std::to_string(i)));
    many.push_back(namedPreset("rock-g", "Rock", Kind::graphic));
    many.push_back(namedPreset("rock-p", "Rock"));
    many.push_back(namedPreset("hiphop-g", "Hip Hop", Kind::graphic));
    many.push_back(namedPreset("hiphop-p", "Hip-Hop"));
    PresetList list(std::move(many));
    ContextEQMenu::Kept kept;
    auto check = [&](const PresetList& presets) {
        const PopUpEntries& run = kept.follow(presets);
        std::vector<std::string> titles, ids;
        for (const PopUpEntry& entry : run) {
            ASSERT_TRUE(entry.asItem());
            EXPECT_FALSE(entry.asItem()->enabled);
            titles.push_back(entry.asItem()->title.toStdString());
            ids.push_back(entry.asItem()->value);
        }
        std::vector<std::string> listed;
        for (const Preset& p : presets) listed.push_back(p.id);
        EXPECT_EQ(ids, listed);
        EXPECT_EQ(titles, titledApart(presets));
    };

    kept.prepare(list);
    ASSERT_TRUE(waitedFor([&] { return kept.greyed() != nullptr; }));
    EXPECT_NE(kept.greyed()->madeOn, std::this_thread::get_id());
    EXPECT_EQ(kept.itemsMade(), list.size());
    check(list);
    EXPECT_EQ(kept.itemsMade(), list.size()) << "the first opening made items of its own";

    auto row = [](std::string id, std::string name, Kind kind = Kind::parametric) {
        return std::make_shared<const Preset>(namedPreset(std::move(id), std::move(name), kind));
    };
    auto at = [&](const std::string& id) { return *list.indexOf(id); };
    struct Step {
        const char* what;
        std::function<PresetList()> make;
        std::size_t made;
    };
    const std::vector<Step> steps = {
        {"renamed", [&] { return list.replaced(at("p-4000"), row("p-4000", "Brand New")); }, 1},
        {"a third named like two", [&] { return list.replaced(at("p-10"), row("p-10", "ROCK!")); }, 1},
        {"named like one alone", [&] { return list.replaced(at("p-9000"), row("p-9000", "brand-new", Kind::graphic)); }, 2},
        {"one of three removed", [&] { return list.without("rock-g"); }, 0},
        {"one of two removed", [&] { return list.without("hiphop-p"); }, 1},
        {"the other of those renamed", [&] { return list.replaced(at("p-9000"), row("p-9000", "Brand Old")); }, 2},
        {"added like one", [&] { return list.appended(row("p-new", "Brand old", Kind::graphic)); }, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const PopUpEntries before = kept.greyed()->items;
        list = step.make();
        const std::size_t made = kept.itemsMade();
        kept.prepare(list);  // a few rows changed: nothing is made aside
        check(list);
        EXPECT_EQ(kept.itemsMade() - made, step.made);
        EXPECT_LE(korvel::app::testing::entriesMadeAgain(before, kept.greyed()->items), 2 * PopUpEntries::kChunk + PopUpEntries::kChunk / 2);
    }

    // Another korveld's store: every row new, made aside, and the opening makes nothing.
    std::vector<Preset> other;
    for (int i = 0; i < 10000; ++i) other.push_back(namedPreset("o-" + std::to_string(i), i % 2 ? "Odd" : "Even " + std::to_string(i)));
    list = PresetList(std::move(other));
    const std::size_t made = kept.itemsMade();
    kept.prepare(list);
    ASSERT_TRUE(waitedFor([&] { return kept.greyed()->list.sameRows(list); }));
    EXPECT_NE(kept.greyed()->madeOn, std::this_thread::get_id());
    check(list);
    EXPECT_EQ(kept.itemsMade() - made, list.size());
}
