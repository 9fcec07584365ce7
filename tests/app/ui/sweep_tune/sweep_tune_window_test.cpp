// The Sweep Tune window as a user meets it: opened over the store of a running korveld
// whose simulated speakers record what they play, with the bundled "sweep-tune" plugin
// drafting the fixes, and driven with clicks. What the speakers recorded is read back: a
// tone's level at its own frequency is measured by a single-bin DFT over windows of whole
// cycles, as the RMS of the sine found there.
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
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/sources/settings_source.h"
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

std::vector<float> recordedLeft(const fs::path& wav) {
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
std::vector<double> levels(const std::vector<float>& left, double hz) {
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
double steady(const std::vector<double>& db, std::size_t from, std::size_t* end) {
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
    // Runs on the level step before the level is lowered.
    std::function<void()> beforeLowering;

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
        QTest::qWait(50);
    }

    static bool until(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    SweepTuneSession& session() { return tuned->session(); }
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
        ASSERT_TRUE(until([&] { return session().frequency() == hz; }));
    }
    bool tonePlays() { return session().state() && session().state()->tone.has_value(); }

    // From the start step to marking: the session started, the level lowered to `level`
    // below the speakers' ceiling and approved through the question.
    void startAndApprove(double level) {
        // Start-up may still be writing the store: a start on an older revision is refused
        // with "the store changed: review it again", and the user presses Next again.
        for (int attempt = 0; attempt < 10 && !session().active(); ++attempt) {
            ASSERT_TRUE(click("next"));
            until([&] { return session().active() || flow().message().has_value(); });
            if (!session().active()) QTest::qWait(300);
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
        ASSERT_TRUE(until([&] { return tonePlays() && session().state()->tone->frequencyHz == hz; }));
        ASSERT_TRUE(heardFor(1.5));
        ASSERT_TRUE(tonePlays()) << "the window kept the tone going";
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

// The frequency slider stops at the highest tone the output takes, and its top is a tone
// korveld plays there (20 kHz would be refused).
TEST_F(SweepTuneAt32k, TheFrequencySliderStopsAtTheHighestToneTheOutputTakes) {
    startAndApprove(-48);
    ASSERT_TRUE(session().state()->maxHz);
    EXPECT_EQ(*session().state()->maxHz, 14400);
    ASSERT_TRUE(until([&] { return shown("frequency") != nullptr; }));
    auto* slider = dynamic_cast<ui::DetentSlider*>(shown("frequency"));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->options().upper, 14400);
    pickSegment("toneMode", 1);  // Hold
    // A click at the slider's right end aims it at its top.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
    ASSERT_TRUE(until([&] { return std::fabs(session().frequency() - 14400) < 1; })) << session().frequency();
    EXPECT_LE(session().frequency(), 14400);
    ASSERT_TRUE(click("play"));
    ASSERT_TRUE(until([&] { return tonePlays() && std::fabs(session().state()->tone->frequencyHz - 14400) < 1; }))
        << flow().message().value_or("");
    EXPECT_FALSE(flow().message().has_value()) << *flow().message();
}

// Counts the times a field of that name was disabled.
struct FieldDisabled : QObject {
    QString name;
    int count = 0;
    explicit FieldDisabled(QString n) : name(std::move(n)) { qApp->installEventFilter(this); }
    ~FieldDisabled() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::EnabledChange && o->objectName() == name && o->isWidgetType() &&
            !static_cast<QWidget*>(o)->isEnabled())
            ++count;
        return false;
    }
};

// A fix's typed "Where" is held within the tones the output takes: above the top it is
// sent as the top, below 20 Hz as 20 Hz, and korveld takes both without a word. While an
// edit is in flight the field takes no typing: korveld's new state can come before the
// edit's own answer, and an edit typed then would find the session busy and go unsent.
TEST_F(SweepTuneAt32k, AFixsTypedWhereIsHeldWithinTheTonesTheOutputTakes) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);  // Hold
    for (double hz : {800.0, 1000.0, 1250.0}) {
        setFrequency(hz);
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    const std::int64_t id = session().state()->draft->bells[0].id;
    const std::string edit = "edit-" + std::to_string(id);
    ASSERT_TRUE(click(edit.c_str()));
    struct Case {
        const char* typed;
        double sent;
    };
    for (const Case& c : {Case{"18000", 14400}, Case{"5", 20}, Case{"3000", 3000}}) {
        ASSERT_TRUE(until([&] { return shown("where") && shown("where")->isEnabled(); })) << c.typed;
        auto* where = dynamic_cast<QLineEdit*>(shown("where"));
        ASSERT_TRUE(where);
        where->setFocus();
        where->selectAll();
        QTest::keyClicks(where, c.typed);
        FieldDisabled waited("where");
        QTest::keyClick(where, Qt::Key_Return);
        EXPECT_TRUE(until([&] { return session().state()->draft->bells[0].frequency == c.sent; }))
            << c.typed << " → " << session().state()->draft->bells[0].frequency << " " << flow().message().value_or("");
        EXPECT_GT(waited.count, 0) << c.typed << ": the field took typing while its edit was in flight";
        EXPECT_FALSE(flow().message().has_value()) << c.typed << ": " << *flow().message();
    }
}

TEST_F(SweepTuneWindowTest, AMarkedDipIsDraftedHeardLiftedAndSavedAsAPreset) {
    startAndApprove(-48);  // -60 dBFS: the tone starts there and sounds at its level at once
    pickSegment("toneMode", 1);  // Hold
    ASSERT_EQ(flow().toneMode(), SweepTuneToneMode::manual);
    setFrequency(1000);
    ASSERT_TRUE(click("play"));
    hold(1000);
    hold(250);

    // The status says "Nothing marked yet." while nothing is: never beside a mark or a fix.
    auto status = [&] {
        auto* label = dynamic_cast<QLabel*>(shown("progress"));
        return label ? label->text() : QString("(hidden)");
    };
    EXPECT_TRUE(until([&] { return status() == "Nothing marked yet."; })) << status().toStdString();

    // 1 kHz sounds too quiet next to 250 Hz: a dip from 800 Hz, quietest at 1 kHz, to 1.25 kHz.
    pickSegment("markKind", 1);
    for (const auto& [hz, label] : {std::pair{800.0, "Mark where it starts"}, {1000.0, "Mark where it's quietest"},
                                    {1250.0, "Mark where it ends"}}) {
        setFrequency(hz);
        EXPECT_EQ(session().markLabel(), label);
        // The button is as wide as its title asks, the title whole, inside the window.
        auto* mark = dynamic_cast<ui::ActionButton*>(shown("mark"));
        ASSERT_TRUE(mark);
        QCoreApplication::processEvents();
        EXPECT_EQ(mark->text(), label);
        EXPECT_GE(mark->width(), std::ceil(mark->frameSize().width())) << label;
        EXPECT_TRUE(window->rect().contains(QRect(mark->mapTo(window.get(), QPoint(0, 0)), mark->size()))) << label;
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
        EXPECT_TRUE(until([&] { return !status().contains("Nothing"); })) << hz << " Hz marked: " << status().toStdString();
    }
    const auto& bells = session().state()->draft->bells;
    ASSERT_EQ(bells.size(), 1u);
    EXPECT_TRUE(until([&] { return status() == "(hidden)"; })) << "above the fix: " << status().toStdString();
    EXPECT_TRUE(shown("undo"));
    EXPECT_EQ(bells[0].kind, SweepTuneKind::dip);
    const double lift = bells[0].gain;
    EXPECT_GT(lift, 0.0);
    const std::string row = "fix-" + std::to_string(bells[0].id);
    EXPECT_TRUE(until([&] { return shown(row.c_str()) != nullptr; })) << "the fix is listed";
    ASSERT_TRUE(until([&] { return !tonePlays(); })) << "a new fix stops the tone";

    setFrequency(1000);
    ASSERT_TRUE(click("play"));
    hold(1000);
    hold(250);
    ASSERT_TRUE(click("play"));  // now Stop
    ASSERT_TRUE(until([&] { return !tonePlays(); }));

    ASSERT_TRUE(click("markNext"));
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result; }));
    // Step 4 is as tall as its own content, not the taller mark step's: below its last line
    // only the body's 20-px inset before the footer.
    auto roomBelow = [&](const char* last) {
        QWidget* above = shown(last);
        QWidget* line = shown("footerLine");
        if (!above || !line) return -1;
        return line->mapTo(window.get(), QPoint(0, 0)).y() - above->mapTo(window.get(), QPoint(0, above->height())).y();
    };
    EXPECT_TRUE(until([&] { const int room = roomBelow("saveOnly"); return room >= 0 && room <= 24; }))
        << roomBelow("saveOnly") << " px under Save as preset only";
    ASSERT_TRUE(click("saveOnly"));
    ASSERT_TRUE(until([&] { return flow().outcome() == SweepTuneFlow::Outcome::saved; })) << flow().message().value_or("");
    EXPECT_TRUE(until([&] { const int room = roomBelow("useSaved"); return room >= 0 && room <= 24; }))
        << roomBelow("useSaved") << " px under the saved state's use button";
    const std::string preset = session().saved()->preset;
    EXPECT_EQ(session().saved()->name.rfind("Sweep Tune - Speakers - ", 0), 0u) << session().saved()->name;
    ASSERT_TRUE(until([&] {
        for (const Preset& p : store->presets.presets().peek())
            if (p.id == preset) return true;
        return false;
    }));
    EXPECT_EQ(session().state()->status, SweepTuneState::Status::idle);

    window->hide();
    QTest::qWait(300);
    ASSERT_TRUE(daemon->stop());
    const auto recording = recordedLeft(dir.path() / "played.wav");
    const std::vector<double> at1k = levels(recording, 1000), at250 = levels(recording, 250);
    std::size_t end = 0;
    const double before1k = steady(at1k, 0, &end);
    const double before250 = steady(at250, end, &end);
    const double after1k = steady(at1k, end, &end);
    const double after250 = steady(at250, end, &end);
    ASSERT_FALSE(std::isnan(before1k + before250 + after1k + after250)) << "a tone was never heard steady";
    EXPECT_NEAR(before1k, -60.0, 0.5) << "the approved level, 48 dB below the -12 dBFS ceiling";
    EXPECT_NEAR(before1k, before250, 0.2) << "without the fix both sound alike";
    EXPECT_NEAR((after1k - after250) - (before1k - before250), lift, 0.5) << "the drafted lift is heard";
}

// korveld, held up while the level is lowered, answers too late: the window says so under
// the level's buttons, and the question then asked still leaves the limit's note whole on
// a laptop's 800 rows (the window takes the height its content asks for).
TEST_F(SweepTuneWindowTest, AfterALateAnswerTheLimitNoteStaysWholeUnderTheQuestion) {
    beforeLowering = [&] {
        ::kill(daemon->pid(), SIGSTOP);
        ASSERT_TRUE(click("quieter"));
        const bool told = until([&] { return flow().message().has_value(); });
        ::kill(daemon->pid(), SIGCONT);
        ASSERT_TRUE(told) << "the late answer is not told";
        ASSERT_TRUE(until([&] { return !session().working(); }));
    };
    startAndApprove(-48);
}

TEST_F(SweepTuneWindowTest, HidingTheWindowStopsTheToneAndEndsTheSession) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);
    setFrequency(1000);
    ASSERT_TRUE(click("play"));
    hold(1000);
    window->hide();
    EXPECT_FALSE(session().eligible());
    ASSERT_TRUE(until([&] { return !tonePlays() && !session().active(); }));
    // Long enough for several renewals the window no longer sends.
    ASSERT_TRUE(heardFor(1.5));
    ASSERT_TRUE(daemon->stop());
    const std::vector<double> at1k = levels(recordedLeft(dir.path() / "played.wav"), 1000);
    std::size_t end = 0;
    ASSERT_FALSE(std::isnan(steady(at1k, 0, &end))) << "the tone was heard before";
    ASSERT_GT(at1k.size(), end + 12);
    for (std::size_t w = at1k.size() - 10; w < at1k.size(); ++w) EXPECT_LT(at1k[w], -90.0) << "window " << w;
}

TEST_F(SweepTuneWindowTest, SpaceStopsTheToneAndCancelEndsTheSession) {
    startAndApprove(-48);
    ASSERT_TRUE(click("play"));  // a sweep
    ASSERT_TRUE(until([&] { return tonePlays(); }));
    EXPECT_TRUE(session().isSweeping());
    EXPECT_TRUE(until([&] { return shown("frequency") && !shown("frequency")->isEnabled(); }))
        << "the sweep moves the frequency itself";
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(until([&] { return !tonePlays(); }));
    ASSERT_TRUE(click("markCancel"));
    ASSERT_TRUE(until([&] { return !window->isVisible() && !session().active(); }));
}

TEST_F(SweepTuneWindowTest, TheSettingsSoundTabOpensSweepTuneOverItself) {
    window.reset();  // the status menu's window goes, and its session with it
    ASSERT_TRUE(until([&] { return !store->measurements.sweepTuneSource().session()->active(); }));
    auto defaults = std::make_shared<MemoryDefaults>();
    settings::SettingsWindow settings(store->settingsSource(), SettingsTab::sound, defaults, main);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings, 30000));
    ASSERT_TRUE(click("sound.sweepTune", &settings));
    QWidget* sheet = nullptr;
    ASSERT_TRUE(until([&] { return (sheet = shown("sweepTune", &settings)) != nullptr; }));
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &settings);
    // It tunes this output: Next starts korveld's session (again while start-up still
    // writes the store).
    SweepTuneSession& tuning = *store->measurements.sweepTuneSource().session();
    for (int attempt = 0; attempt < 10 && !tuning.active(); ++attempt) {
        ASSERT_TRUE(click("next", sheet));
        until([&] { return tuning.active(); }, 2000);
    }
    ASSERT_TRUE(tuning.active());
    // A second press brings the same sheet forward.
    ASSERT_TRUE(click("sound.sweepTune", &settings));
    int sheets = 0;
    for (QWidget* w : settings.findChildren<QWidget*>("sweepTune")) sheets += w->isVisible() ? 1 : 0;
    EXPECT_EQ(sheets, 1);
    // Closing the settings window takes the sheet with it, and the session ends.
    settings.close();
    ASSERT_TRUE(until([&] { return !tuning.active(); }));
    EXPECT_FALSE(shown("sweepTune", &settings));
}

TEST(SweepTuneSteps, TheStepGoingFadesThenTheStepComingFadesInSlidingDown) {
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ui::ControlEnvironment::setReduceMotion(reduced);
        QStackedWidget pages;
        pages.resize(200, 120);
        auto* first = new QLabel("first");
        auto* second = new QLabel("second");
        pages.addWidget(first);
        pages.addWidget(second);
        ui::ManualFrameSource frames;
        ui::FrameSource::install(&pages, &frames);
        StepReveal steps(&pages);
        pages.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages, 30000));
        auto opacity = [](QWidget* w) { return ui::opacityOf(w); };
        steps.show(1);
        EXPECT_EQ(pages.currentWidget(), second);
        ASSERT_TRUE(steps.moving());
        ASSERT_TRUE(steps.leaving());
        EXPECT_EQ(opacity(second), 0.0) << "the coming step waits for the going one";
        EXPECT_EQ(second->y(), reduced ? 0 : -6);
        // 60 ms: the picture of the going step is fading; the coming step still waits.
        frames.advance(0.06);
        EXPECT_GT(opacity(steps.leaving()), 0.0);
        EXPECT_LT(opacity(steps.leaving()), 1.0);
        EXPECT_EQ(opacity(second), 0.0);
        // 180 ms: the going step is gone; the coming one is on its way in.
        frames.advance(0.12);
        EXPECT_TRUE(!steps.leaving() || opacity(steps.leaving()) == 0.0);
        EXPECT_GT(opacity(second), 0.0);
        EXPECT_LT(opacity(second), 1.0);
        if (!reduced) {
            EXPECT_GT(second->y(), -6);
            EXPECT_LE(second->y(), 0);
        } else {
            EXPECT_EQ(second->y(), 0);
        }
        ASSERT_TRUE(frames.settle());
        EXPECT_FALSE(steps.moving());
        EXPECT_EQ(opacity(second), 1.0);
        EXPECT_EQ(second->y(), 0);
        EXPECT_FALSE(steps.leaving());
        // A hidden stack changes step at once.
        pages.hide();
        steps.show(0);
        EXPECT_EQ(pages.currentWidget(), first);
        EXPECT_FALSE(steps.moving());
    }
    ui::ControlEnvironment::setReduceMotion(false);
}

// The advice notes: one note box per advice line, each its message in semibold after the
// warning glyph, then its detail, all of it whole at the window's width; the boxes follow
// the lines and go with the last.
TEST(SweepTuneAdviceNotes, EachLineIsABoxWithAWarnedBoldMessageAndItsDetail) {
    QWidget window;
    window.setFixedWidth(400);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(22, 16, 22, 20);
    auto* notes = new AdviceNotes;
    column->addWidget(notes);
    const SweepTuneAdvice limited{"Turned down for safety here. Check it with music.",
                                  "The safety limit turned the tone down here, so it sounds flatter than it is. That "
                                  "flattening is not a sign that a dip is corrected.",
                                  true};
    notes->show({SweepTuneAdvice::earGain(), limited});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // The height its width asks for, as the Sweep Tune window takes after each change.
    window.resize(400, window.heightForWidth(400));
    QCoreApplication::processEvents();
    const auto boxes = notes->findChildren<ui::NoteBox*>("adviceNote");
    ASSERT_EQ(boxes.size(), 2);
    for (ui::NoteBox* box : boxes) {
        auto* message = box->findChild<ui::SeverityLabel*>("adviceMessage");
        auto* detail = box->findChild<QLabel*>("adviceDetail");
        ASSERT_TRUE(message && detail);
        EXPECT_EQ(message->severity(), ui::Severity::warning);
        EXPECT_GE(message->font().weight(), QFont::DemiBold);
        EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the message is cut";
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "the detail is cut";
        EXPECT_LT(message->geometry().bottom(), detail->geometry().top());
        EXPECT_TRUE(window.rect().contains(QRect(box->mapTo(&window, QPoint(0, 0)), box->size())));
    }
    EXPECT_EQ(boxes[0]->findChild<ui::SeverityLabel*>("adviceMessage")->text(), "Keep some ear gain. Try a shallower cut.");
    notes->show({});
    EXPECT_FALSE(notes->isVisible());
}

TEST(SweepTuneStrip, DrawsTheToneAndTheReachOfTheFixBeingMarked) {
    SweepTuneStrip strip;
    strip.resize(356, static_cast<int>(strip.sizeHint().height()));
    strip.show(1000, SweepTunePending{SweepTuneKind::peak, 300, std::nullopt, std::nullopt});
    EXPECT_NEAR(SweepTuneStrip::x(1000, 1.0), 0.566, 0.001);
    EXPECT_EQ(SweepTuneStrip::x(10, 356), 0);
    EXPECT_EQ(SweepTuneStrip::x(40000, 356), 356);
    const QImage drawn = strip.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString path = QString(KORVEL_TEST_FIXTURES) + "/sweep-tune/strip.png";
    QImage reference(path);
    if (reference.isNull() && std::getenv("KORVEL_WRITE_REFERENCES")) {
        drawn.save(path);
        GTEST_SKIP() << "wrote " << path.toStdString() << ": review it";
    }
    ASSERT_FALSE(reference.isNull()) << path.toStdString();
    ASSERT_EQ(drawn.size(), reference.size());
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = reference.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 40 || std::abs(qGreen(a) - qGreen(b)) > 40 || std::abs(qBlue(a) - qBlue(b)) > 40)
                ++differing;
        }
    EXPECT_LT(differing, drawn.width() * drawn.height() / 200) << "render differs from " << path.toStdString();
}

// korveld's own word on the session: whether a tone plays.
static std::optional<bool> daemonTonePlays(std::uint16_t port) {
    kt::HttpConnection http(port);
    auto reply = http.exchange("GET", "/sweep-tune");
    if (!reply || reply->status != 200) return std::nullopt;
    const auto doc = korvel::json::parse(reply->body);
    return doc.contains("tone") && !doc["tone"].is_null();
}

// A tone plays only while the window is in front of the user: unmapped by another client,
// minimised, behind the screen saver or with the computer going to sleep, the window stops
// it at once, and korveld's session says no tone plays; back in sight, Play starts it again.
TEST_F(SweepTuneWindowTest, TheToneStopsTheMomentTheWindowIsOutOfSight) {
    auto bus = kt::PrivateBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    DesktopSession desktop(bus->address());
    std::string why;
    auto presence = korvel::platform::notify::SessionPresence::connect(
        [this](std::function<void()> job) { main.post(std::move(job)); }, {bus->address(), bus->address()}, &why);
    ASSERT_TRUE(presence) << why;
    presence->changed = [](bool seen) { SessionSeen::set(seen); };
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const auto xid = static_cast<xcb_window_t>(window->winId());

    startAndApprove(-48);
    pickSegment("toneMode", 1);  // Hold
    setFrequency(1000);
    struct Case {
        const char* how;
        std::function<void()> hide, back;
    };
    const Case cases[] = {
        {"unmapped by another client", [&] { xcb_unmap_window(other, xid); xcb_flush(other); },
         [&] { xcb_map_window(other, xid); xcb_flush(other); }},
        {"minimised", [&] { window->showMinimized(); }, [&] { window->showNormal(); }},
        {"the screen saver shows", [&] { desktop.saver(true); }, [&] { desktop.saver(false); }},
        {"the computer goes to sleep", [&] { desktop.sleeping(true); }, [&] { desktop.sleeping(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(until([&] { return session().eligible(); }));
        ASSERT_TRUE(click("play"));
        ASSERT_TRUE(until([&] { return tonePlays() && daemonTonePlays(daemon->port()) == true; }))
            << flow().message().value_or("");
        c.hide();
        ASSERT_TRUE(until([&] { return !session().eligible(); }, 5000)) << "the window still counts as seen";
        EXPECT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == false; }, 5000)) << "korveld still plays";
        EXPECT_TRUE(until([&] { return !tonePlays(); }, 5000));
        EXPECT_TRUE(session().active()) << "only the tone goes: the session stays";
        c.back();
    }
    ASSERT_TRUE(until([&] { return session().eligible(); }));
    xcb_disconnect(other);
}

// korveld's own word on the session: whether it is active, and its fixes' ids.
static std::optional<std::pair<bool, std::vector<std::int64_t>>> daemonSession(std::uint16_t port) {
    kt::HttpConnection http(port);
    auto reply = http.exchange("GET", "/sweep-tune");
    if (!reply || reply->status != 200) return std::nullopt;
    const auto doc = korvel::json::parse(reply->body);
    std::vector<std::int64_t> ids;
    if (doc.contains("draft") && doc["draft"].is_object() && doc["draft"].contains("bells"))
        for (const auto& bell : doc["draft"]["bells"]) ids.push_back(bell["id"].get<std::int64_t>());
    return std::pair{doc["status"] == "active", ids};
}

// What a title bar or a pager asks of the window manager, sent over a connection of the
// test's own as client messages to the root window.
struct WindowManagerAsk {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ~WindowManagerAsk() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    void ask(xcb_window_t w, const char* type, std::uint32_t d0, std::uint32_t d1 = 0) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom(type);
        e.data.data32[0] = d0;
        e.data.data32[1] = d1;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c);
    }
    void minimise(xcb_window_t w) { ask(w, "WM_CHANGE_STATE", 3); }  // IconicState
    void activate(xcb_window_t w) { ask(w, "_NET_ACTIVE_WINDOW", 2); }  // as a pager asks
    void desktop(std::uint32_t n) { ask(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, "_NET_CURRENT_DESKTOP", n); }
};

struct SweepTuneUnderOpenbox : SweepTuneWindowTest {
    SweepTuneUnderOpenbox() { managed = true; }

    // Two fixes marked in the window being tuned, and then a held tone at 1 kHz.
    std::vector<std::int64_t> markTwoFixes() {
        pickSegment("toneMode", 1);  // Hold
        for (double hz : {800.0, 1000.0, 1250.0, 2500.0, 3150.0, 4000.0}) {
            setFrequency(hz);
            const std::int64_t revision = session().state()->draftRevision;
            EXPECT_TRUE(click("mark"));
            EXPECT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
        }
        std::vector<std::int64_t> ids;
        for (const SweepTuneBell& bell : session().state()->draft->bells) ids.push_back(bell.id);
        EXPECT_EQ(ids.size(), 2u);
        return ids;
    }
    // Takes the window away as `hide` does: the tone stops at once (the figure is printed),
    // the window no longer counts as seen, and korveld's session stays active with `fixes`;
    // back through `back`, the session is as it was and a tone plays again.
    void leaveAndComeBack(const char* how, const std::vector<std::int64_t>& fixes, const std::function<void()>& hide,
                          const std::function<void()>& back) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(until([&] { return session().eligible(); }));
        setFrequency(1000);
        ASSERT_TRUE(click("play"));
        ASSERT_TRUE(until([&] { return tonePlays() && daemonTonePlays(daemon->port()) == true; }))
            << flow().message().value_or("");
        const auto asked = std::chrono::steady_clock::now();
        hide();
        ASSERT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == false; }, 5000)) << "korveld still plays";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::printf("%s: the tone stopped %lld ms after the window left the screen\n", how, static_cast<long long>(ms.count()));
        EXPECT_FALSE(session().eligible()) << "the window still counts as seen";
        const auto kept = daemonSession(daemon->port());
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->first) << "korveld's session ended";
        EXPECT_EQ(kept->second, fixes) << "the fixes were lost";
        EXPECT_TRUE(session().active());
        back();
        ASSERT_TRUE(until([&] { return session().eligible(); })) << "back on screen, the window does not count as seen";
        EXPECT_TRUE(tuned->isVisible());
        EXPECT_EQ(daemonSession(daemon->port()), kept);
        ASSERT_TRUE(click("play"));
        EXPECT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == true; })) << flow().message().value_or("");
        ASSERT_TRUE(click("play"));  // now Stop
        ASSERT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == false; }));
    }
};

// Minimised from the window manager, unmapped by another client or left on another
// desktop, the window stops the tone at once and keeps the session with its fixes; back
// on screen it goes on where it was.
TEST_F(SweepTuneUnderOpenbox, TheSessionAndItsFixesOutliveTheWindowLeavingTheScreen) {
    WindowManagerAsk wm;
    ASSERT_FALSE(xcb_connection_has_error(wm.c));
    const auto xid = static_cast<xcb_window_t>(window->winId());
    startAndApprove(-48);
    const std::vector<std::int64_t> fixes = markTwoFixes();
    ASSERT_EQ(daemonSession(daemon->port())->second, fixes);
    leaveAndComeBack("minimised", fixes, [&] { wm.minimise(xid); }, [&] { wm.activate(xid); });
    leaveAndComeBack("minimised by korvel", fixes, [&] { window->showMinimized(); }, [&] { window->showNormal(); });
    leaveAndComeBack("on another desktop", fixes, [&] { wm.desktop(1); }, [&] { wm.desktop(0); });
    leaveAndComeBack("unmapped by another client", fixes, [&] { xcb_unmap_window(wm.c, xid); xcb_flush(wm.c); },
                     [&] { xcb_map_window(wm.c, xid); xcb_flush(wm.c); });
    // Cancel still ends it.
    ASSERT_TRUE(click("markCancel"));
    EXPECT_TRUE(until([&] { return daemonSession(daemon->port()) && !daemonSession(daemon->port())->first; }));
}

// The sheet over the settings window: the settings window minimised takes the sheet with
// it off the screen; the tone stops, the sheet stays, and so do the session and its fixes.
TEST_F(SweepTuneUnderOpenbox, TheSheetKeepsItsSessionWhileTheSettingsWindowIsMinimised) {
    window.reset();
    ASSERT_TRUE(until([&] { return !store->measurements.sweepTuneSource().session()->active(); }));
    auto defaults = std::make_shared<MemoryDefaults>();
    settings::SettingsWindow settings(store->settingsSource(), SettingsTab::sound, defaults, main);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings, 20000)) << settings.geometry().y() << "+" << settings.height();
    ASSERT_TRUE(click("sound.sweepTune", &settings));
    QWidget* sheet = nullptr;
    ASSERT_TRUE(until([&] { return (sheet = shown("sweepTune", &settings)) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 20000));
    QPointer<QWidget> alive(sheet);
    tuned = dynamic_cast<SweepTuneWindow*>(sheet);
    ASSERT_TRUE(tuned);
    startAndApprove(-48);
    const std::vector<std::int64_t> fixes = markTwoFixes();
    WindowManagerAsk wm;
    const auto xid = static_cast<xcb_window_t>(settings.winId());
    leaveAndComeBack("the settings window minimised", fixes, [&] { wm.minimise(xid); }, [&] { wm.activate(xid); });
    EXPECT_TRUE(alive) << "the sheet was destroyed";
    leaveAndComeBack("the settings window minimised by korvel", fixes, [&] { settings.showMinimized(); },
                     [&] { settings.showNormal(); });
    EXPECT_TRUE(alive) << "the sheet was destroyed";
    // Closing the settings window still takes the sheet and its session.
    settings.close();
    EXPECT_TRUE(until([&] { return !alive && daemonSession(daemon->port()) && !daemonSession(daemon->port())->first; }));
    tuned = nullptr;
}

// Return presses each step's default button: Next on the start step, Confirm level (which
// asks the tone question) on the level step, Mark on the mark step, and the use button on
// the result step; while the question is open Return answers nothing.
TEST_F(SweepTuneWindowTest, ReturnPressesEachStepsDefaultButton) {
    auto pressReturn = [&] { QTest::keyClick(window.get(), Qt::Key_Return); };
    window->activateWindow();
    window->setFocus();
    for (int attempt = 0; attempt < 10 && !session().active(); ++attempt) {
        ASSERT_TRUE(until([&] { return shown("next") && shown("next")->isEnabled(); }));
        pressReturn();
        until([&] { return session().active() || flow().message().has_value(); });
        if (!session().active()) QTest::qWait(300);
    }
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::level; })) << flow().message().value_or("");
    ASSERT_TRUE(until([&] { return shown("confirmLevel") && shown("confirmLevel")->isEnabled(); }));
    pressReturn();
    ASSERT_TRUE(until([&] { return shown("question") != nullptr; })) << "Confirm level asks first";
    pressReturn();
    QTest::qWait(300);
    EXPECT_TRUE(shown("question")) << "Return does not answer the question";
    EXPECT_EQ(flow().step(), SweepTuneStep::level);
    ASSERT_TRUE(click("questionConfirm"));
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::mark; })) << flow().message().value_or("");
    pickSegment("toneMode", 1);  // Hold
    setFrequency(1000);
    window->setFocus();
    ASSERT_TRUE(until([&] { return shown("mark") && shown("mark")->isEnabled(); }));
    pressReturn();
    ASSERT_TRUE(until([&] { return session().state()->draft && session().state()->draft->pending.has_value(); }))
        << "Return marks where it starts " << flow().message().value_or("");
    // Where it is loudest and where it ends: the fix is drafted.
    for (double hz : {1250.0, 1600.0}) {
        setFrequency(hz);
        const std::int64_t revision = session().state()->draftRevision;
        window->setFocus();
        ASSERT_TRUE(until([&] { return shown("mark") && shown("mark")->isEnabled(); }));
        pressReturn();
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    ASSERT_TRUE(click("markNext"));
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result; }));
    window->setFocus();
    ASSERT_TRUE(until([&] { return shown("useAsCorrection") && shown("useAsCorrection")->isEnabled(); }));
    pressReturn();
    // The use button saves the preset first, then makes it the output's correction.
    ASSERT_TRUE(until([&] { return session().saved().has_value(); }))
        << flow().message().value_or("") << " working " << session().working().has_value();
    EXPECT_TRUE(until([&] { return flow().outcome() == SweepTuneFlow::Outcome::used; }))
        << flow().message().value_or("") << " outcome " << (flow().outcome() ? static_cast<int>(*flow().outcome()) : -1);
}

// Escape in the fix editor drops what was typed: the field shows the fix's number again,
// rounded as fields show it, and leaving the field afterwards sends nothing, not even that
// rounded number. What korveld holds is read after a gain step sent behind it.
TEST_F(SweepTuneWindowTest, EscapeInTheFixEditorKeepsTheFixsValue) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);
    for (double hz : {800.0, 1000.0, 1250.0}) {
        setFrequency(hz);
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    const std::int64_t id = session().state()->draft->bells[0].id;
    const std::string edit = "edit-" + std::to_string(id);
    ASSERT_TRUE(click(edit.c_str()));
    auto bell = [&] { return session().state()->draft->bells[0]; };
    auto field = [&](const char* name) {
        until([&] { return shown(name) && shown(name)->isEnabled(); });
        return dynamic_cast<QLineEdit*>(shown(name));
    };
    struct Case {
        const char* field;
        const char* held;   // typed and sent with Return first
        QString shows;      // what the field shows for it
        double (*of)(const SweepTuneBell&);
    };
    const Case cases[] = {
        {"where", "3509.88", "3510", [](const SweepTuneBell& b) { return b.frequency; }},
        {"width", "1.0191", "1.02", [](const SweepTuneBell& b) { return b.q; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        QLineEdit* f = field(c.field);
        ASSERT_TRUE(f);
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, c.held);
        QTest::keyClick(f, Qt::Key_Return);
        ASSERT_TRUE(until([&] { return c.of(bell()) == std::stod(c.held); })) << c.of(bell());
        f = field(c.field);
        ASSERT_TRUE(until([&] { return f->text() == c.shows; })) << f->text().toStdString();
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, "2000");
        EXPECT_EQ(f->text(), "2000");
        QTest::keyClick(f, Qt::Key_Escape);
        EXPECT_EQ(f->text(), c.shows);
        EXPECT_TRUE(session().active()) << "Escape in a field with typing ends nothing";
        const std::int64_t revision = session().state()->draftRevision;
        // Tab leaves the field; a gain step goes out behind whatever leaving it sent.
        QTest::keyClick(f, Qt::Key_Tab);
        EXPECT_FALSE(f->hasFocus());
        const double gain = bell().gain;
        ASSERT_TRUE(click("raiseGain"));
        ASSERT_TRUE(until([&] { return bell().gain != gain; })) << flow().message().value_or("");
        EXPECT_EQ(session().state()->draftRevision, revision + 1) << "leaving the field sent an edit";
        EXPECT_EQ(c.of(bell()), std::stod(c.held));
    }
}

// The focus after each step of marking: a button that waits for its request hands its
// focus to nothing else, so after the end mark a Space still only stops the tone, and the
// session, its fix and the window stay. The Mark button keeps its place between marks.
TEST_F(SweepTuneWindowTest, AfterEachMarkTheFocusComesBackToMarkAndSpaceEndsNothing) {
    const char* destructive[] = {"cancel", "levelCancel", "questionCancel", "markCancel", "remove", "undo", "markBack"};
    auto onDestructive = [&] {
        QWidget* f = window->focusWidget();
        for (const char* name : destructive)
            if (f && f->objectName() == name) return true;
        return false;
    };
    // Next, Confirm level and the question's answer, each clicked: each step comes with the
    // focus nowhere near a Cancel.
    startAndApprove(-48);
    EXPECT_FALSE(onDestructive()) << "the focus went to " << window->focusWidget()->objectName().toStdString();
    pickSegment("toneMode", 1);  // Hold
    std::optional<QRect> place;
    for (double hz : {800.0, 1000.0, 1250.0}) {
        SCOPED_TRACE(hz);
        setFrequency(hz);
        if (!tonePlays()) {
            ASSERT_TRUE(click("play"));
        }
        ASSERT_TRUE(until([&] { return tonePlays(); })) << flow().message().value_or("");
        QWidget* mark = shown("mark");
        ASSERT_TRUE(mark);
        ASSERT_TRUE(until([&] { return !window->steps().moving(); })) << "the step still slides in";
        const QRect at(mark->mapTo(window.get(), QPoint(0, 0)), mark->size());
        if (place) {
            EXPECT_EQ(at, *place) << "the Mark button moved";
        }
        place = at;
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        bool strayed = false;
        ASSERT_TRUE(until([&] {
            strayed = strayed || onDestructive();
            return session().state()->draftRevision > revision && !session().working();
        })) << flow().message().value_or("");
        EXPECT_FALSE(strayed) << "the focus went to " << window->focusWidget()->objectName().toStdString();
        EXPECT_TRUE(until([&] { return window->focusWidget() == shown("mark"); }))
            << "the focus is on " << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() : "nothing");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    // Space, where the focus is: at most a stop. Play then still plays in the same session.
    QTest::keyClick(window->focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(click("play")) << "the window went";
    ASSERT_TRUE(until([&] { return tonePlays(); })) << flow().message().value_or("");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(session().active());
    EXPECT_EQ(session().state()->draft->bells.size(), 1u) << "the fix is kept";
    kt::HttpConnection http(daemon->port());
    auto reply = http.exchange("GET", "/sweep-tune");
    ASSERT_TRUE(reply && reply->status == 200);
    EXPECT_EQ(korvel::json::parse(reply->body)["status"].get<std::string>(), "active") << reply->body;
}

// Two overlapping peaks: the merge box names them, one row each with its gain, and after
// Preview merge offers the merged fix with its warning.
TEST_F(SweepTuneWindowTest, TheMergeBoxListsBothFixesAndWarnsBeforeMerging) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);
    for (double hz : {800.0, 1000.0, 1250.0, 1100.0, 1300.0, 1600.0}) {
        setFrequency(hz);
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 2u);
    ASSERT_TRUE(until([&] { return shown("merge") != nullptr; })) << "the two peaks overlap";
    auto label = [&](const std::string& name) {
        auto* w = dynamic_cast<QLabel*>(shown(name.c_str()));
        return w ? w->text().toStdString() : std::string("(not shown)");
    };
    EXPECT_EQ(label("mergeTitle"), "These two fixes overlap");
    for (const SweepTuneBell& bell : session().state()->draft->bells) {
        ASSERT_TRUE(until([&] { return shown(("mergeFix-" + std::to_string(bell.id)).c_str()) != nullptr; }));
        EXPECT_EQ(label("mergeFix-" + std::to_string(bell.id)), "Peak at " + Format::hz(bell.frequency, false, QLocale()));
        auto* gain = dynamic_cast<ui::Readout*>(shown(("mergeGain-" + std::to_string(bell.id)).c_str()));
        ASSERT_TRUE(gain);
        EXPECT_EQ(gain->text().toStdString(), Format::db(bell.gain, true, QLocale()));
    }
    EXPECT_FALSE(shown("mergeCaveat")) << "no warning before a preview";
    EXPECT_FALSE(shown("acceptMerge"));
    ASSERT_TRUE(click("previewMerge"));
    ASSERT_TRUE(until([&] { return shown("acceptMerge") != nullptr; })) << flow().message().value_or("");
    ASSERT_TRUE(session().state()->merge);
    EXPECT_EQ(label("mergeText"), SweepTuneCopy::mergeInto(session().state()->merge->into));
    EXPECT_EQ(label("mergeCaveat"), "It won't sound identical.");
    EXPECT_TRUE(shown("keepBoth"));
    EXPECT_TRUE(dynamic_cast<ui::NoteBox*>(shown("merge"))) << "the merge box is drawn in the window's note box";
    // The result step offers the same box, in its note box, above the choices.
    ASSERT_TRUE(click("markNext"));
    // Once the mark step has faded out.
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result && !shown("markNext"); }));
    ASSERT_TRUE(until([&] { return shown("acceptMerge") != nullptr; })) << "no merge box on the result step";
    auto* box = dynamic_cast<ui::NoteBox*>(shown("merge"));
    ASSERT_TRUE(box);
    ASSERT_TRUE(until([&] { return shown("useAsCorrection") != nullptr; })) << "no choice under the box";
    EXPECT_LT(box->mapTo(window.get(), QPoint(0, 0)).y(), shown("useAsCorrection")->mapTo(window.get(), QPoint(0, 0)).y());
    EXPECT_EQ(label("mergeText"), SweepTuneCopy::mergeInto(session().state()->merge->into));
    ASSERT_TRUE(click("acceptMerge"));
    ASSERT_TRUE(until([&] { return session().state()->draft->bells.size() == 1; })) << flow().message().value_or("");
    EXPECT_TRUE(until([&] { return shown("merge") == nullptr; }));
}

// A stage that colours the tone is listed under "Also heard" with its switch; switching it
// off takes the row away.
TEST_F(SweepTuneWithLoudness, TheStartStepListsWhatElseIsHeardUnderAlsoHeard) {
    const auto& plugins = store->plugins.plugins().peek();
    ASSERT_TRUE(until([&] { return shown("stages") != nullptr; }))
        << "loudness compensation is on: "
        << (!plugins ? "no plugins" : !plugins->loudness ? "no loudness" : plugins->loudness->enabled.value_or(false) ? "on" : "off");
    auto* heard = dynamic_cast<QLabel*>(shown("alsoHeard"));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text(), "Also heard");
    // The switch stands after its label, at the row's end.
    QWidget* stage = shown("stage-loudness");
    ASSERT_TRUE(stage);
    QTest::mouseClick(stage, Qt::LeftButton, {}, QPoint(stage->width() - 12, stage->height() / 2));
    EXPECT_TRUE(until([&] { return shown("stages") == nullptr; }));
    EXPECT_TRUE(until([&] { return store->plugins.plugins().peek() && !store->plugins.plugins().peek()->loudness->enabled.value_or(false); }))
        << "korveld turned it off";

    // Switched on again in the panel while the window is open: its switch comes back above
    // its caption, not over it, in the value column that every row shares.
    store->plugins.setToggle(&Plugins::loudness, "loudness", AnalyticsSetting::loudness, true);
    ASSERT_TRUE(until([&] { return shown("stage-loudness") != nullptr; }));
    QCoreApplication::processEvents();  // the new switch laid out
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    const QRect again = at(shown("stage-loudness"));
    int captions = 0;
    for (auto* label : shown("stages")->findChildren<QLabel*>())
        if (label->isVisible()) {
            ++captions;
            EXPECT_FALSE(at(label).intersects(again)) << label->text().toStdString() << " lies under the switch";
        }
    EXPECT_EQ(captions, 1);
    const int values = at(shown("kind")).left();
    EXPECT_EQ(at(shown("baseline")).left(), values);
    EXPECT_EQ(again.left(), values);
    EXPECT_EQ(at(shown("outputName")).left(), values);
    EXPECT_EQ(at(shown("alsoHeard")).left(), at(shown("kind")).left() - 110 - 12) << "the label column";
    // An output with a kind: its caption is secondary, not a call to pick one.
    auto* kindNote = dynamic_cast<QLabel*>(shown("kindNote"));
    ASSERT_TRUE(kindNote);
    EXPECT_EQ(kindNote->text(), "It sets how loud the tone may get.");
    EXPECT_EQ(kindNote->palette().color(QPalette::WindowText), ui::Theme::inkSecondary.color(ui::Appearances::of(window.get())));
}

// The footer is parted from the step by the window's hairline, a faint line in the light
// appearance (13 % of the primary ink over the window), not a dark frame line.
TEST_F(SweepTuneWindowTest, TheFooterIsPartedByAFaintHairline) {
    ui::Appearances::force(window.get(), ui::Appearance::light);
    QWidget* line = nullptr;
    ASSERT_TRUE(until([&] { return (line = shown("footerLine")) != nullptr; }));
    ASSERT_GE(line->height(), 1);
    // On the screen (ffmpeg's x11grab), a band 13 px tall around the line, across it.
    const QPoint start = line->mapToGlobal(QPoint(0, 0));
    const QRect band(start.x(), start.y() - 6, line->width(), 13);
    QImage seen;
    // The window drawn in the light appearance: its ground above the line is light.
    ASSERT_TRUE(until([&] {
        seen = korvel::app::testing::grabbedPixels(band);
        return !seen.isNull() && seen.pixelColor(band.width() / 2, 0).lightness() > 200;
    })) << "the screen does not show the window in its light appearance";
    // Every column holds one line one pixel thick, a little darker than the ground, and
    // nothing dark.
    int columns = 0;
    for (int x = 2; x < band.width() - 2; x += 7) {
        const QColor ground = seen.pixelColor(x, 0);
        std::vector<int> drawn;
        for (int y = 0; y < band.height(); ++y) {
            const int step = ground.lightness() - seen.pixelColor(x, y).lightness();
            EXPECT_LT(step, 60) << "a dark line at " << x << "," << y << ": " << seen.pixelColor(x, y).name().toStdString();
            if (step > 5) drawn.push_back(y);
        }
        EXPECT_EQ(drawn, std::vector<int>{6}) << "at x " << x << ": not one hairline where the line stands";
        ++columns;
    }
    EXPECT_GT(columns, 20);
}

// Each row's label stands level with the first line of its value, and the Also heard
// switches stand in one column: each begins where the pickers above begin and ends at the
// column's end, as the screen shows them.
void expectTheStartStepInLine(SweepTuneWindowTest& t) {
    ASSERT_TRUE(t.until([&] { return t.shown("stage-tone") != nullptr; })) << "the three stages are not listed";
    QWidget* window = t.tuned;
    ASSERT_TRUE(t.until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents();  // the switches laid out
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    // The middle of a label's line of text, in the window.
    auto lineMiddle = [&](const QLabel* label) {
        return label->mapTo(window, QPoint(0, label->contentsRect().top())).y() + QFontMetricsF(label->font()).height() / 2;
    };
    auto middle = [&](QWidget* w) { return at(w).top() + at(w).height() / 2.0; };
    std::vector<QWidget*> switches;
    for (const char* name : {"stage-loudness", "stage-widener", "stage-tone"}) switches.push_back(t.shown(name));
    for (QWidget* w : switches) ASSERT_TRUE(w);
    const struct {
        const char* label;
        QWidget* value;
    } rows[] = {{"Kind", t.shown("kind")}, {"Start from", t.shown("baseline")}, {"Also heard", switches.front()}};
    std::vector<QLabel*> labels;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible()) labels.push_back(label);
    for (const auto& row : rows) {
        const auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == row.label; });
        ASSERT_NE(found, labels.end()) << row.label;
        EXPECT_NEAR(lineMiddle(*found), middle(row.value), 1.0)
            << "“" << row.label << "” is not level with its value";
    }
    const int column = at(t.shown("kind")).left(), end = at(t.shown("stages")).right();
    int below = 0;
    for (QWidget* w : switches) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(at(w).left(), column) << "the switch does not begin where the pickers begin";
        EXPECT_EQ(at(w).right(), end) << "the switch does not reach the column's end";
        EXPECT_GT(at(w).top(), below) << "the switches are not in their order, one under the other";
        below = at(w).top();
    }
    // On the screen: along each switch's middle line, the last pixel drawn before the
    // window's ground is its track's end, and the three ends are one.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    const QImage screen = korvel::app::testing::grabbedPixels(QRect(origin, window->size()));
    ASSERT_FALSE(screen.isNull()) << "ffmpeg read no screen";
    const QColor ground = screen.pixelColor(at(t.shown("stages")).right() + 8, at(switches.front()).top());
    std::vector<int> ends;
    for (QWidget* w : switches) {
        const int y = static_cast<int>(middle(w));
        int last = -1;
        for (int x = column; x < screen.width(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 24)
                last = x;
        }
        ends.push_back(last);
    }
    EXPECT_EQ(ends[0], ends[1]);
    EXPECT_EQ(ends[1], ends[2]);
    EXPECT_GE(ends[0], end - 8) << "the tracks end short of the column";
}

TEST_F(SweepTuneWithThreeStages, TheAlsoHeardSwitchesStandInLineWithTheRowsAbove) { expectTheStartStepInLine(*this); }

// The same on a 1366 x 768 screen under a window manager, in a program of its own.
struct SweepTuneWithThreeStagesOnASmallScreen : SweepTuneWithThreeStages {
    SweepTuneWithThreeStagesOnASmallScreen() { managed = true; }
};

TEST_F(SweepTuneWithThreeStagesOnASmallScreen, TheAlsoHeardSwitchesStandInLineWithTheRowsAbove) {
    if (!std::getenv("KORVEL_TEST_SCREEN")) {
        ::setenv("KORVEL_TEST_SCREEN", "1366x768x24", 1);
        korvel::testing::ranInAFreshProcess();
        ::unsetenv("KORVEL_TEST_SCREEN");
        return;
    }
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
    expectTheStartStepInLine(*this);
}

// An AutoEq correction playing as the taste, on an output with no correction: the start
// step's note box says so and offers it as the output's correction; taken, korveld has it
// as the correction and the note goes.
TEST_F(SweepTuneOverAnAutoEqTaste, TheMigrationNoteOffersTheTasteAsTheOutputsCorrectionUntilItIsOne) {
    ASSERT_TRUE(until([&] { return shown("migration") != nullptr; })) << "no note for the AutoEq taste";
    EXPECT_TRUE(dynamic_cast<ui::NoteBox*>(shown("migration"))) << "the note is not in the window's note box";
    auto* text = dynamic_cast<QLabel*>(shown("migrationText"));
    ASSERT_TRUE(text);
    QTextDocument read;
    read.setHtml(text->text());
    EXPECT_EQ(read.toPlainText().toStdString(), "“HD 650 (AutoEq)” is an AutoEq correction playing as your taste.");
    auto* migrate = dynamic_cast<ui::ActionButton*>(shown("migrate"));
    ASSERT_TRUE(migrate);
    EXPECT_EQ(migrate->text().toStdString(), "Use as correction for Speakers");
    // The whole note and its button lie in the window, under the choices.
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    EXPECT_TRUE(window->rect().contains(at(shown("migration"))));
    EXPECT_TRUE(at(shown("migration")).contains(at(migrate)));
    EXPECT_GT(at(shown("migration")).top(), at(shown("baselineNote")).bottom());
    ASSERT_TRUE(click("migrate"));
    EXPECT_TRUE(until([&] {
        const auto& out = store->sound.output().peek();
        return out && out->correction == "mine";
    })) << "korveld did not take it as the correction";
    EXPECT_TRUE(until([&] { return shown("migration") == nullptr; })) << "the note stays once it is the correction";
}

// A paired phone on korveld's remote listener (a test client with the phone's cookie).
struct SweepTuneRunByAPhone : SweepTuneWindowTest {
    SweepTuneRunByAPhone() { remote = true; }
    std::uint16_t remotePort = 0;
    std::string cookie;

    std::optional<kt::HttpResponse> computer(const std::string& method, const std::string& target, const std::string& body) {
        kt::HttpConnection http(daemon->port());
        return http.exchange(method, target, {{"Content-Type", "application/json"}}, body);
    }
    std::optional<kt::HttpResponse> fromPhone(const std::string& method, const std::string& target, const std::string& body) {
        kt::HttpConnection http(remotePort);
        const std::string host = "127.0.0.1:" + std::to_string(remotePort);
        return http.exchange(method, target,
                             {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://" + host}, {"Content-Type", "application/json"}},
                             body);
    }
    void pair() {
        auto on = computer("POST", "/remote", R"({"enabled": true})");
        ASSERT_TRUE(on && on->status == 200);
        remotePort = korvel::json::parse(on->body)["port"].get<std::uint16_t>();
        auto opened = computer("POST", "/remote/pairing/open", "{}");
        ASSERT_TRUE(opened && opened->status == 200);
        const std::string code = korvel::json::parse(opened->body)["code"].get<std::string>();
        const std::string host = "127.0.0.1:" + std::to_string(remotePort);
        kt::HttpConnection pairing(remotePort);
        auto paired = pairing.exchange("POST", "/pair",
                                       {{"Host", host},
                                        {"Origin", "http://" + host},
                                        {"Content-Type", "application/json"},
                                        {"User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)"}},
                                       R"({"code": ")" + code + R"("})");
        ASSERT_TRUE(paired && paired->status == 200) << (paired ? paired->body : "no answer");
        const std::string setCookie = paired->header("Set-Cookie");
        cookie = setCookie.substr(0, setCookie.find(';'));
    }
};

// The phone opens the session: the window gives its place to the phone-owned page, whose
// note box says in two lines who plays and who only controls.
TEST_F(SweepTuneRunByAPhone, ThePhoneOwnedPageSaysWhoPlaysTheToneAndWhoOnlyControlsIt) {
    ASSERT_NO_FATAL_FAILURE(pair());
    std::optional<kt::HttpResponse> opened;
    // Start-up may still be writing the store: the phone asks again on the revision it reads.
    ASSERT_TRUE(until([&] {
        const auto read = fromPhone("GET", "/state", "");
        const std::string revision = read ? read->header("Korvel-Revision") : "";
        if (revision.empty()) return false;
        const std::string body =
            R"({"device": "speakers", "baseline": "current", "nonce": "0123456789abcdef", "expected_revision": )" + revision + "}";
        opened = fromPhone("POST", "/sweep-tune/session", body);
        return opened && opened->status == 200;
    })) << (opened ? opened->body : "no answer");
    const auto state = korvel::json::parse(computer("GET", "/sweep-tune", "")->body);
    ASSERT_TRUE(state["owner"].is_object()) << "korveld names no phone as the owner";
    const std::string phone = state["owner"]["name"].get<std::string>();
    ASSERT_TRUE(until([&] { return shown("phoneRunning") != nullptr; })) << "the window does not show the phone's page";
    EXPECT_EQ(dynamic_cast<QLabel*>(shown("phoneRunning"))->text().toStdString(), phone + " is running Sweep Tune");
    auto* box = dynamic_cast<ui::NoteBox*>(shown("phoneNote"));
    ASSERT_TRUE(box) << "the two lines are not in the window's note box";
    auto* plays = dynamic_cast<QLabel*>(shown("phonePlays"));
    ASSERT_TRUE(plays);
    EXPECT_EQ(plays->text().toStdString(), "The computer plays the tone.");
    EXPECT_GE(plays->font().weight(), QFont::DemiBold) << "the first line is not bold";
    // In the window's primary ink, as its heading, not the secondary ink of the line under it.
    EXPECT_EQ(plays->palette().color(QPalette::WindowText), shown("phoneRunning")->palette().color(QPalette::WindowText));
    EXPECT_NE(plays->palette().color(QPalette::WindowText), ui::Theme::inkSecondary.color(ui::Appearances::of(window.get())));
    QTextDocument read;
    read.setHtml(box->label()->text());
    EXPECT_EQ(read.toPlainText().toStdString(), "The phone only controls it. It makes no sound and uses no microphone.");
    // Both lines in the box, one above the other, the box whole inside the window.
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    EXPECT_TRUE(at(box).contains(at(plays)));
    EXPECT_TRUE(at(box).contains(at(box->label())));
    EXPECT_LE(at(plays).bottom(), at(box->label()).top());
    EXPECT_GE(box->label()->height(), box->label()->heightForWidth(box->label()->width())) << "the second line is cut";
    EXPECT_TRUE(window->rect().contains(at(box)));
    EXPECT_GT(at(box).top(), at(shown("phoneRunning")).bottom());
}
