// A band point dragged on the real graph is heard: korveld plays through its simulated
// audio layer with an app playing a 1 kHz tone, the editor's point of a 1 kHz bell is
// dragged up and the preset saved; the daemon lists the new gain and the speakers'
// recording rises by the cookbook amount, a peaking band's gain at its own frequency.
#include <sndfile.h>

#include <complex>
#include <numbers>
#include <thread>

#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/graph/response_graph.h"
#include "base/json.h"
#include "tests/app/ui/editor/editor_fixture.h"
#include "tests/zov/korveld/recording.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/sources/editor_source.h"

namespace korvel::app::ui {
namespace {
namespace graph_sound_test {

constexpr double rateHz = 48000, toneHz = 1000, toneDbfs = -26;
constexpr std::size_t windowFrames = 4800;  // 100 whole cycles of the tone

// The tone's level against what the app plays, one value per window of the left channel.
std::vector<double> toneGains(const std::filesystem::path& wav) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    const double played = std::pow(10.0, toneDbfs / 20);
    std::vector<double> gains;
    for (sf_count_t start = 0; start + static_cast<sf_count_t>(windowFrames) <= read; start += windowFrames) {
        std::complex<double> sum;
        for (std::size_t n = 0; n < windowFrames; ++n) {
            const double x = frames[static_cast<std::size_t>((start + static_cast<sf_count_t>(n)) * info.channels)];
            sum += x * std::polar(1.0, -2 * std::numbers::pi * toneHz * static_cast<double>(n) / rateHz);
        }
        gains.push_back(20 * std::log10(2 * std::abs(sum) / windowFrames / played));
    }
    return gains;
}

// Whether eight windows in a row hold `db`, from window `from` on; where the run ends.
std::optional<std::size_t> heard(const std::vector<double>& gains, double db, std::size_t from = 0) {
    for (std::size_t first = from; first < gains.size(); ++first) {
        std::size_t last = first;
        while (last < gains.size() && std::abs(gains[last] - db) < 0.1) ++last;
        if (last - first >= 8) return last;
    }
    return std::nullopt;
}

struct GraphHeard : testing::EditorOnKorveld {
    void startDaemon() override {
        korvel::json::Value world{{"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", rateHz}, {"record", "played.wav"}}})},
                          {"processes", korvel::json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.tone"},
                                                             {"play", {{"sine", toneHz}, {"dbfs", toneDbfs}}}}})}};
        korvel::testing::write_file(dir.path() / "world.json", korvel::json::write(world));
        korvel::json::Value band{{"type", 0}, {"bypass", false}, {"frequency", toneHz}, {"gain", 0.0}, {"bandwidth", 1.0}, {"q", 1.41}};
        korvel::json::Value preset{{"id", "mine"}, {"name", "Mine"}, {"kind", "parametric"}, {"auto_preamp", false}, {"global", 0.0},
                           {"bands", korvel::json::Value::array({band})}};
        korvel::json::Value stored{{"enabled", true},
                           {"selected", "mine"},
                           {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
                           {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
                           {"presets", korvel::json::Value::array({preset})}};
        std::filesystem::create_directories(dir.path() / "data");
        korvel::testing::write_file(dir.path() / "data" / "zov.json", korvel::json::write(stored));
        daemon = korvel::testing::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
    }
};

TEST_F(GraphHeard, ADraggedPointIsSavedAndHeardByTheCookbookAmount) {
    ASSERT_TRUE(until([&] { return store->presets.draft().peek() && store->presets.draft().peek()->id == "mine"; }));
    testing::Face window;
    window.resize(600, 300);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* graph = new ResponseGraph(store->graphSource(), main, &window);
    layout->addWidget(graph);
    ASSERT_TRUE(testing::showActive(window));
    settle();
    window.clock.settle();
    // Let the daemon play the flat preset for a run of windows first. The speakers hear
    // the app itself until korveld's engine takes it over, silent until its chain comes
    // (a few windows in); on a loaded machine that may come after the window is shown,
    // so the run is waited for as it is recorded.
    const auto played = dir.path() / "played.wav";
    for (int i = 0; i < 100 && !heard(toneGains(played), 0); ++i)
        ASSERT_TRUE(korvel::testing::wait_recorded(played, korvel::testing::recorded_bytes(played), windowFrames));
    ASSERT_TRUE(heard(toneGains(played), 0)) << "the flat preset was never heard before the drag";

    // Up by a quarter of the height at a 12 dB top: +6 dB.
    ASSERT_EQ(graph->scale().top, 12);
    const QPointF from = graph->spots().bands.at(0).at;
    QTest::mousePress(graph, Qt::LeftButton, Qt::NoModifier, from.toPoint());
    for (int i = 1; i <= 10; ++i) {
        const QPointF at = from + QPointF(0, -7.5 * i);
        QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph, &move);
        window.clock.advance(1.0 / 60);
    }
    QTest::mouseRelease(graph, Qt::LeftButton, Qt::NoModifier, (from + QPointF(0, -75)).toPoint());
    settle();
    ASSERT_EQ(store->presets.draft().peek()->bands.at(0).gain, 6);

    // The store sends the edited preset on its own; the daemon lists it.
    std::optional<double> listedGain;
    for (int i = 0; i < 100 && listedGain != 6; ++i) {
        until([] { return false; }, 1);
        const auto listed = call<std::vector<Preset>>("GET", "/presets").reply;
        const auto mine = std::ranges::find_if(listed, [](const Preset& p) { return p.id == "mine"; });
        if (mine != listed.end() && !mine->bands.empty()) listedGain = mine->bands.front().gain;
    }
    EXPECT_EQ(listedGain, 6);
    ASSERT_TRUE(korvel::testing::wait_recorded(played, korvel::testing::recorded_bytes(played), 12 * windowFrames));
    ASSERT_TRUE(daemon->stop());

    const auto gains = toneGains(dir.path() / "played.wav");
    const auto flat = heard(gains, 0);
    ASSERT_TRUE(flat) << "the flat preset was never heard";
    EXPECT_TRUE(heard(gains, 6, *flat)) << "the dragged gain was never heard";
}

}  // namespace graph_sound_test
}  // namespace
}  // namespace korvel::app::ui
