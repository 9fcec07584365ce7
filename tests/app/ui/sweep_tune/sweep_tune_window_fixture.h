#pragma once
// The Sweep Tune window as a user meets it: opened over the store of a running korveld
// whose simulated speakers record what they play, with the bundled "sweep-tune" plugin
// drafting the fixes, and driven with clicks. What the speakers recorded is read back: a
// tone's level at its own frequency is measured by a single-bin DFT over windows of whole
// cycles, as the RMS of the sine found there.
#include <initializer_list>
#include <iostream>
#include <sndfile.h>
#include <systemd/sd-bus.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <numbers>

#include <QApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <QWindow>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QFont>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/runtime/qt_executor.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sweep_tune_session.h"
#include "app/store/sources/presets_source.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/sources/settings_source.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/store/state_merge.h"
#include "app/system/session_seen.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/controls/note_box.h"
#include "app/ui/sweep_tune/advice_notes.h"
#include "app/ui/sweep_tune/step_reveal.h"
#include "app/ui/sweep_tune/sweep_tune_strip.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/sweep_tune/sweep_tune_window.h"
#include "app/support/format.h"
#include "base/json.h"
#include "platform/notify/session_presence.h"
#include "tests/app/screen_pixels.h"
#include "tests/support/fresh_process.h"
#include "tests/app/virtual_display.h"
#include "tests/platform/media/private_player.h"
#include "tests/plugins/support/plugin_library.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"

using namespace korvel::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace kt = korvel::testing;

namespace {

constexpr double kRateHz = 48000.0;
constexpr std::size_t kWindow = 4800;  // 100 ms: whole cycles of 250 Hz and 1 kHz

inline std::vector<float> recordedLeft(const fs::path& wav) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    std::vector<float> left;
    if (file == nullptr) return left;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < read; ++i) left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
    return left;
}

// The RMS level in dBFS of the sine at `hz` in each window.
inline std::vector<double> levels(const std::vector<float>& left, double hz) {
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindow <= left.size(); start += kWindow) {
        std::complex<double> sum;
        for (std::size_t n = 0; n < kWindow; ++n)
            sum += static_cast<double>(left[start + n]) *
                   std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(n) / kRateHz);
        out.push_back(20 * std::log10(std::max(std::numbers::sqrt2 * std::abs(sum) / kWindow, 1e-12)));
    }
    return out;
}

// The median level of the first run of 8 or more heard windows (above -100 dB) within
// 0.3 dB of each other, from `from`; the window after it in `end`. NaN when none.
inline double steady(const std::vector<double>& db, std::size_t from, std::size_t* end) {
    constexpr std::size_t length = 8;
    for (std::size_t first = from; first + length <= db.size(); ++first) {
        const auto begin = db.begin() + static_cast<long>(first);
        const auto [lo, hi] = std::minmax_element(begin, begin + static_cast<long>(length));
        if (*lo < -100.0 || *hi - *lo > 0.3) continue;
        std::size_t last = first + length;
        while (last < db.size() && std::fabs(db[last] - db[first]) <= 0.3) ++last;
        *end = last;
        std::vector<double> run(begin, db.begin() + static_cast<long>(last));
        std::sort(run.begin(), run.end());
        return run[run.size() / 2];
    }
    return std::nan("");
}

struct SweepTuneWindowTest : ::testing::Test {
    kt::TempFolder dir;
    fs::path data = dir.path() / "data";
    std::unique_ptr<kt::DaemonProcess> daemon;
    MainThread main;
    std::unique_ptr<EQStore> store;
    Job loop;
    std::unique_ptr<SweepTuneWindow> window;
    // The window the helpers drive: `window` unless a test opens another.
    SweepTuneWindow* tuned = nullptr;
    // Under a window manager (openbox), started before the window shows.
    bool managed = false;
    std::unique_ptr<korvel::app::testing::WindowManager> manager;
    // The speakers' rate.
    double rate = kRateHz;
    // Loudness compensation on: a stage that colours the tone.
    bool loudness = false;
    // Loudness compensation, the speaker widener and the tone stage on.
    bool threeStages = false;
    // The preset playing as the taste is an imported AutoEq correction.
    bool autoEqTaste = false;
    // korveld's remote listener on, for a phone to pair.
    bool remote = false;
    // Runs on the level step before the level is lowered, and while the question asks
    // to confirm it.
    std::function<void()> beforeLowering, whileAsked;

    void SetUp() override {
        if (threeStages)
            kt::install_plugins(data, {{"sweep-tune", SWEEP_TUNE_LIBRARY},
                                       {"loudness", LOUDNESS_LIBRARY},
                                       {"widener", WIDENER_LIBRARY},
                                       {"tone", TONE_LIBRARY}});
        else if (loudness)
            kt::install_plugins(data, {{"sweep-tune", SWEEP_TUNE_LIBRARY}, {"loudness", LOUDNESS_LIBRARY}});
        else
            kt::install_plugins(data, {{"sweep-tune", SWEEP_TUNE_LIBRARY}});
        // A quiet app keeps the output playing; its 100 Hz is orthogonal to the probes.
        korvel::json::Value world{
            {"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", rate}, {"record", "played.wav"}}})},
            {"processes", korvel::json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.hum"},
                                                       {"play", {{"sine", 100.0}, {"dbfs", -70.0}}}}})}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        korvel::json::Value flat{{"id", "mine"}, {"name", "Mine"}, {"kind", "parametric"}, {"auto_preamp", false},
                                 {"global", 0.0}, {"bands", korvel::json::Value::array()}};
        if (autoEqTaste) {
            flat["name"] = "HD 650 (AutoEq)";
            flat["description"] = "AutoEq correction for HD 650";
        }
        korvel::json::Value saved{
            {"enabled", true},
            {"selected", "mine"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", false}}}, {"loudness", {{"enabled", loudness || threeStages}}},
                         {"widener", {{"enabled", threeStages}}}, {"tone", {{"enabled", threeStages}}},
                         {"zov.outputs", {{"speakers", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}}}}},
            {"presets", korvel::json::Value::array({flat})}};
        kt::write_file(data / "zov.json", korvel::json::write(saved));
        std::vector<std::string> args{"--port", "0", "--data", data.string()};
        if (remote) args.insert(args.end(), {"--remote", "127.0.0.1:0"});
        daemon = kt::DaemonProcess::start(args, {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        ZovClient client;
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        store = std::make_unique<EQStore>(client, main);
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] {
            const auto& out = store->sound.output().peek();
            return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected && out &&
                   out->uid == "speakers" && out->kind == OutputKind::speakers && store->stateMerge.stateRevision >= 0;
        })) << daemon->stderr_text();
        if (managed) {
            manager = std::make_unique<korvel::app::testing::WindowManager>(std::getenv("DISPLAY"));
            ASSERT_TRUE(manager->running()) << "openbox did not start (scripts/setup installs it)";
        }
        window = std::make_unique<SweepTuneWindow>(store->measurements.sweepTuneSource(), main);
        tuned = window.get();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    }
    void TearDown() override {
        window.reset();
        manager.reset();
        loop.cancel();
        until([&] { return loop.done(); }, 5000);
        store.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static bool until(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    SweepTuneView& session() { return tuned->session(); }
    // The tone's frequency as last asked for.
    double frequency() { return store->measurements.sweepTune().frequency(); }
    SweepTuneFlow& flow() { return tuned->flow(); }

    // The shown widget of that name (in the Sweep Tune window unless told).
    QWidget* shown(const char* name, QWidget* in = nullptr) {
        for (QWidget* w : (in ? in : tuned)->findChildren<QWidget*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Clicks a shown, enabled control, once it is so.
    ::testing::AssertionResult click(const char* name, QWidget* in = nullptr) {
        if (!until([&] { return shown(name, in) && shown(name, in)->isEnabled(); }))
            return ::testing::AssertionFailure() << name << " is not shown and enabled";
        QWidget* w = shown(name, in);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        return ::testing::AssertionSuccess();
    }
    // Clicks Play (or Stop) once the button says so. Its title follows the window's own
    // word on the tone, which comes a moment after korveld's: a click while a stopped tone
    // still shows would be a second Stop.
    ::testing::AssertionResult press(const char* title) {
        auto button = [&] { return dynamic_cast<ui::ActionButton*>(shown("play")); };
        if (!until([&] { return button() && button()->isEnabled() && button()->text() == title; }))
            return ::testing::AssertionFailure() << "the button does not say " << title << ", it says "
                                                 << (button() ? button()->text().toStdString() : "nothing");
        return click("play");
    }
    void pickSegment(const char* name, std::size_t index) {
        until([&] { return shown(name) && shown(name)->isEnabled(); });
        auto* segments = dynamic_cast<ui::Segments*>(shown(name));
        ASSERT_TRUE(segments) << name;
        QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(index).center().toPoint());
    }
    void setFrequency(double hz) {
        until([&] { return shown("frequency") != nullptr; });
        auto* slider = dynamic_cast<ui::DetentSlider*>(shown("frequency"));
        ASSERT_TRUE(slider);
        slider->setValue(hz);
        ASSERT_TRUE(until([&] { return frequency() == hz; }));
    }
    // Marks at each of `hzs` in turn with the mark button, each once korveld drafted the last.
    void markAt(std::initializer_list<double> hzs) {
        for (double hz : hzs) {
            setFrequency(hz);
            const std::int64_t revision = session().state()->draftRevision;
            ASSERT_TRUE(click("mark"));
            ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
        }
    }
    bool tonePlays() { return session().state() && session().state()->tone.has_value(); }
    // The store's revision as korvel last heard it.
    std::optional<std::int64_t> knownRevision() {
        const SweepTuneSource source = store->measurements.sweepTuneSource();
        return source.storeRevision ? source.storeRevision() : std::nullopt;
    }
    // After a start refused on an older revision, what the user waits for before pressing
    // again: korveld's newer one heard (a refusal for another reason gives up after 5 s).
    void newerRevision(std::optional<std::int64_t> seen) {
        std::cout << "start refused: " << flow().message().value_or("") << "\n";
        until([&] { return knownRevision() != seen; }, 5000);
    }

    // From the start step to marking: the session started, the level lowered to `level`
    // below the speakers' ceiling and approved through the question.
    void startAndApprove(double level) {
        // Start-up may still be writing the store: a start on an older revision is refused
        // with "the store changed: review it again", and the user presses Next again.
        for (int attempt = 0; attempt < 10 && !session().active(); ++attempt) {
            const std::optional<std::int64_t> seen = knownRevision();
            ASSERT_TRUE(click("next"));
            until([&] { return session().active() || flow().message().has_value(); });
            if (!session().active()) newerRevision(seen);
        }
        ASSERT_TRUE(until([&] { return session().active() && flow().step() == SweepTuneStep::level; }))
            << flow().message().value_or("");
        // The limit's note is whole, down to "Trust your ears.", inside the window.
        EXPECT_TRUE(until([&] { return shown("limitNote") != nullptr; }));
        const auto* note = dynamic_cast<const QLabel*>(shown("limitNote"));
        EXPECT_TRUE(note);
        if (note) {
            EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "the note is cut";
            EXPECT_TRUE(tuned->rect().contains(QRect(note->mapTo(tuned, QPoint(0, 0)), note->size())));
        }
        if (beforeLowering) {
            ASSERT_NO_FATAL_FAILURE(beforeLowering());
        }
        for (double at = session().selected(); at > level; --at) {
            ASSERT_TRUE(click("quieter"));
            ASSERT_TRUE(until([&] { return session().selected() == at - 1; }));
        }
        ASSERT_TRUE(click("confirmLevel"));
        ASSERT_TRUE(until([&] { return shown("question") != nullptr; }));
        // The note stays whole, down to "Trust your ears.", while the question shows above.
        ASSERT_TRUE(until([&] {
            const auto* whole = dynamic_cast<const QLabel*>(shown("limitNote"));
            return whole && whole->height() >= whole->heightForWidth(whole->width()) &&
                   tuned->rect().contains(QRect(whole->mapTo(tuned, QPoint(0, 0)), whole->size()));
        })) << "the limit note is cut while the question shows; window " << tuned->height() << " of its "
             << tuned->heightForWidth(tuned->width()) << " " << flow().message().value_or("");
        const auto* question = tuned->findChild<QWidget*>("questionText");
        EXPECT_NE(dynamic_cast<const QLabel*>(question)->text().toStdString().find("“Speakers” (speakers) rising to -60.0 dBFS"),
                  std::string::npos);
        if (whileAsked) {
            ASSERT_NO_FATAL_FAILURE(whileAsked());
        }
        ASSERT_TRUE(click("questionConfirm"));
        ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::mark; }))
            << flow().message().value_or("") << " eligible " << session().eligible() << " approved "
            << session().state()->approvedDb.value_or(1) << " selected " << session().selected();
        EXPECT_EQ(session().state()->approvedDb, level);
    }
    // Holds the tone at `hz` (a held tone, renewed by the window) while the speakers record
    // for half as long again as the tone's lease: only the window's renewals keep it.
    void hold(double hz) {
        setFrequency(hz);
        ASSERT_TRUE(until([&] { return tonePlays() && session().state()->tone->frequencyHz == hz; }))
            << flow().message().value_or("");
        ASSERT_TRUE(heardFor(1.5));
        ASSERT_TRUE(tonePlays()) << "the window kept the tone going " << flow().message().value_or("");
    }
    // Waits, while the window works, until the speakers have recorded `seconds` more.
    bool heardFor(double seconds) {
        const auto played = dir.path() / "played.wav";
        const std::uintmax_t wanted =
            kt::recorded_bytes(played) + static_cast<std::uintmax_t>(seconds * rate) * 2 * sizeof(float);
        return until([&] { return kt::recorded_bytes(played) >= wanted; }, 60000);
    }
};

// Stands for the login manager and the screen saver on a private bus: it owns their names
// and says when the computer goes to sleep and when the screen saver shows.
struct DesktopSession {
    sd_bus* bus = nullptr;
    explicit DesktopSession(const std::string& address) {
        int r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.login1", 0);
        if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.ScreenSaver", 0);
        EXPECT_GE(r, 0);
    }
    ~DesktopSession() { sd_bus_flush_close_unref(bus); }
    void sleeping(bool starting) {
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           starting ? 1 : 0);
        sd_bus_flush(bus);
    }
    void saver(bool active) {
        sd_bus_emit_signal(bus, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", "b",
                           active ? 1 : 0);
        sd_bus_flush(bus);
    }
};

struct SweepTuneWithLoudness : SweepTuneWindowTest {
    SweepTuneWithLoudness() { loudness = true; }
};

struct SweepTuneWithThreeStages : SweepTuneWindowTest {
    SweepTuneWithThreeStages() { threeStages = true; }
};

struct SweepTuneOverAnAutoEqTaste : SweepTuneWindowTest {
    SweepTuneOverAnAutoEqTaste() { autoEqTaste = true; }
};

// Speakers at 32 kHz: the session lets a tone go up to 0.45 of the rate, 14.4 kHz.
struct SweepTuneAt32k : SweepTuneWindowTest {
    SweepTuneAt32k() { rate = 32000; }
};

}  // namespace
