// The panel as a user meets it, on an X server, against the real korveld playing a
// simulated world (an output device and one app playing a tone): a click on the icon
// shows it at the next frame of its clock, its pages come and go, and the switch turns the
// equaliser off (and the output plays the app's tone as the app plays it).
#include "tests/app/ui/panel/panel_on_korveld_cases.h"

namespace korvel::app {
namespace {
namespace panel_on_korveld_test {

TEST_F(PanelOnKorveld, OpensAtTheFirstFrameAfterTheClick) {
    panel->toggle();
    EXPECT_TRUE(panel->isOpen());
    EXPECT_FALSE(panel->model.live.peek());
    EXPECT_FALSE(store->windows.panelOpen().peek());
    clock.advance(1.0 / 60);
    EXPECT_TRUE(panel->model.live.peek());
    EXPECT_TRUE(store->windows.panelOpen().peek());
    // Already laid out: the face holds its rows at their places.
    EXPECT_GT(face().header().height(), 0);
    EXPECT_TRUE(face().volumeRow() && face().volumeRow()->geometry().top() > face().header().geometry().bottom());
    panel->toggle();
    EXPECT_FALSE(panel->model.live.peek());
    EXPECT_FALSE(store->windows.panelOpen().peek());
}

TEST_F(PanelOnKorveld, HoldsTheLiveSpectrumFromItsFirstFrameUntilItCloses) {
    EXPECT_FALSE(store->levels.spectrum().reading());
    panel->toggle();
    EXPECT_FALSE(face().watchingSpectrum());
    clock.advance(1.0 / 60);
    EXPECT_TRUE(until([&] { return face().watchingSpectrum(); })) << panel->model.live.peek();
    EXPECT_TRUE(until([&] { return store->levels.spectrum().reading(); }));
    // The level line is fed by the live frames.
    EXPECT_TRUE(until([&] { return store->levels.readouts().levelLive(); }));
    panel->toggle();
    EXPECT_TRUE(until([&] { return !face().watchingSpectrum(); }));
    EXPECT_TRUE(until([&] { return !store->levels.spectrum().reading(); }));
}

TEST_F(PanelOnKorveld, TheTweakPageGoingOutFadesAndMovesUpByARow) {
    open();
    settleAll();
    panel->model.move(PanelState::tweak);
    settleAll();
    ASSERT_EQ(face().page(), "tweak");
    EXPECT_FALSE(face().leaving());
    panel->model.move(PanelState::glance);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    auto leaving = face().leaving();
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->opacity, 1);
    EXPECT_EQ(leaving->offset, 0);
    clock.advance(0.06);
    leaving = face().leaving();
    ASSERT_TRUE(leaving);
    EXPECT_GT(leaving->opacity, 0);
    EXPECT_LT(leaving->opacity, 1);
    EXPECT_GT(leaving->offset, 0);
    EXPECT_LT(leaving->offset, 36);
    // The incoming page waits for the outgoing one's moment.
    EXPECT_EQ(face().pageOpacity(), 0);
    settleAll();
    EXPECT_FALSE(face().leaving());
    EXPECT_EQ(face().pageOpacity(), 1);
    // Other pages leave in place.
    panel->model.move(PanelState::sound);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    clock.advance(0.06);
    ASSERT_TRUE(face().leaving());
    EXPECT_EQ(face().leaving()->offset, 0);
    settleAll();
}

TEST_F(PanelOnKorveld, ThePluginsRowUnderTheGraphOpensTheSoundPageWhereItIsTheWayBack) {
    open();
    settleAll();
    PluginsRow* row = face().pluginsRow();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->plugins().isVisible());
    EXPECT_FALSE(row->back().isVisible());
    EXPECT_GE(row->y(), face().pinned().geometry().bottom());
    QTest::mouseClick(&row->plugins(), Qt::LeftButton, {}, row->plugins().rect().center());
    settleAll();
    EXPECT_EQ(face().page(), "sound");
    ASSERT_EQ(face().pluginsRow(), row);
    EXPECT_TRUE(row->back().isVisible());
    EXPECT_FALSE(row->plugins().isVisible());
    QTest::mouseClick(&row->back(), Qt::LeftButton, {}, row->back().rect().center());
    settleAll();
    EXPECT_EQ(face().page(), "glance");
    // The editing page has no plugins row.
    panel->model.move(PanelState::tweak);
    settleAll();
    EXPECT_FALSE(face().pluginsRow());
}

TEST_F(PanelOnKorveld, ThePluginsRowFadesOutForTheTweakPageInAfterItAndCrossfadesItsFaces) {
    open();
    settleAll();
    PluginsRow* row = face().pluginsRow();
    ASSERT_TRUE(row);
    QWidget* column = row->parentWidget();
    auto step = [&] {  // the store and Qt's layouts run; the frame clock stands still
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };
    // The tweak page comes: the row leaves the column at once, its picture fading out where it was.
    panel->model.move(PanelState::tweak);
    step();
    EXPECT_FALSE(face().pluginsRow());
    QWidget* going = ui::going(column);
    ASSERT_TRUE(going);
    EXPECT_EQ(ui::opacityOf(going), 1);
    clock.advance(0.06);
    EXPECT_GT(ui::opacityOf(going), 0);
    EXPECT_LT(ui::opacityOf(going), 1);
    settleAll();
    EXPECT_FALSE(ui::going(column));
    // Back to the first page: the row takes its place at once and fades in once the tweak
    // page has gone (0.12 s), never moving.
    panel->model.move(PanelState::glance);
    step();
    ASSERT_EQ(face().pluginsRow(), row);
    EXPECT_EQ(ui::revealed(row), 0);
    clock.advance(0.1);
    EXPECT_EQ(ui::revealed(row), 0);
    const QPoint at = row->pos();
    clock.advance(0.08);
    EXPECT_GT(ui::revealed(row), 0);
    EXPECT_LT(ui::revealed(row), 1);
    EXPECT_EQ(row->pos(), at);
    settleAll();
    EXPECT_EQ(ui::revealed(row), 1);
    // The sound page: the row's first face fades out while the back header fades in.
    panel->model.move(PanelState::sound);
    step();
    ASSERT_TRUE(ui::going(row));
    ASSERT_TRUE(ui::revealing(&row->soundFace()));
    clock.advance(0.06);
    ASSERT_TRUE(ui::going(row));
    EXPECT_GT(ui::opacityOf(ui::going(row)), 0);
    EXPECT_LT(ui::opacityOf(ui::going(row)), 1);
    EXPECT_GT(ui::revealed(&row->soundFace()), 0);
    EXPECT_LT(ui::revealed(&row->soundFace()), 1);
    settleAll();
    EXPECT_FALSE(ui::going(row));
    EXPECT_EQ(ui::revealed(&row->soundFace()), 1);
    EXPECT_TRUE(row->back().isVisible());
    // Under reduced motion the row still fades (a fade moves nothing), on the same frames.
    panel->model.reduceMotion = [] { return true; };
    ui::ControlEnvironment::setReduceMotion(true);
    panel->model.move(PanelState::glance);
    step();
    ui::ControlEnvironment::setReduceMotion(false);
    EXPECT_TRUE(ui::revealing(&row->firstFace()));
    settleAll();
    EXPECT_EQ(ui::revealed(&row->firstFace()), 1);
    EXPECT_TRUE(row->plugins().isVisible());
}

// The panel with the output's sound written to a file, and a second app playing 100 Hz
// beside the player's 1 kHz, both at -20 dBFS: how the output shapes them is read from the
// newest half second of the recording as the 1 kHz tone's level over the 100 Hz one's.
struct PanelHeard : PanelOnKorveld {
    static constexpr double toneHz = 1000, lowHz = 100, rateHz = 48000;
    static constexpr std::size_t window = 4800;  // 100 ms: whole cycles of both tones
    std::string recording() const override { return "played.wav"; }
    std::string moreProcesses() const override {
        return R"(, {"pid": 502, "bundle_id": "com.example.organ", "play": {"sine": 100, "dbfs": -20}})";
    }
    std::filesystem::path played() const { return dir.path() / "played.wav"; }

    // The left channel of the newest `frames` frames recorded; empty while fewer are.
    std::vector<double> newest(std::size_t frames) const {
        SF_INFO info{};
        SNDFILE* file = sf_open(played().c_str(), SFM_READ, &info);
        if (!file) return {};
        std::vector<double> left;
        if (info.samplerate == static_cast<int>(rateHz) && info.channels == 2 &&
            info.frames >= static_cast<sf_count_t>(frames) &&
            sf_seek(file, info.frames - static_cast<sf_count_t>(frames), SEEK_SET) >= 0) {
            std::vector<float> both(frames * 2);
            if (sf_readf_float(file, both.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames))
                for (std::size_t i = 0; i < frames; ++i) left.push_back(both[i * 2]);
        }
        sf_close(file);
        return left;
    }
    // The 1 kHz tone over the 100 Hz one in the newest five windows, in dB (0 when the
    // output plays them as the apps do, whatever its overall gain); none while fewer are
    // recorded or the windows differ by more than 0.2 dB (still moving).
    std::optional<double> steadyTilt() const {
        const std::vector<double> left = newest(5 * window);
        if (left.empty()) return std::nullopt;
        double low = INFINITY, high = -INFINITY;
        for (std::size_t w = 0; w < 5; ++w) {
            auto level = [&](double hz) {
                return 20 * std::log10(std::max(kt::tone_amplitude(left, w * window, window, hz, rateHz), 1e-9));
            };
            const double tilt = level(toneHz) - level(lowHz);
            low = std::min(low, tilt);
            high = std::max(high, tilt);
        }
        if (high - low > 0.2) return std::nullopt;
        return (low + high) / 2;
    }
    // Lets the store and the sound run, a tenth of a second of recording at a time, until
    // the output plays steadily with a tilt `wanted` takes; the last steady tilt is kept in
    // `heard`. False when the recording stops growing or after a bounded number of looks.
    std::optional<double> heard;
    bool hearUntil(const std::function<bool(double)>& wanted) {
        for (int look = 0; look < 600; ++look) {
            const auto since = kt::recorded_bytes(played());
            for (int turn = 0; turn < 500 && kt::recorded_bytes(played()) < since + window * 2 * sizeof(float); ++turn) {
                main.runUntil([] { return false; }, 20ms);
                QCoreApplication::processEvents();
            }
            if (kt::recorded_bytes(played()) < since + window * 2 * sizeof(float)) return false;
            heard = steadyTilt();
            if (heard && wanted(*heard)) return true;
        }
        return false;
    }
};

TEST_F(PanelHeard, TheSwitchTurnsTheEqualiserOffOnTheDaemonAndTheOutputPlaysFlat) {
    open();
    ASSERT_TRUE(get("/state")["enabled"].get<bool>());
    // A 9 dB bell on the player's tone, an octave wide, so that the equaliser is heard
    // while it is on: the 1 kHz tone stands above the 100 Hz one by what the cookbook peak
    // gives at the two.
    ASSERT_TRUE(store->panelSource().presets->edit(false, [](Preset& p) {
        Band band;
        band.frequency = toneHz;
        band.gain = 9;
        band.bandwidth = 1;
        band.q = 1.41;
        p.bands.push_back(band);
    }));
    settleAll();
    const double bell = kt::cookbook_peak_db(toneHz, 9, 1.41, toneHz, rateHz) -
                        kt::cookbook_peak_db(toneHz, 9, 1.41, lowHz, rateHz);
    auto said = [&] { return ::testing::Message() << "bell " << bell << ", heard " << (heard ? *heard : NAN); };
    ASSERT_TRUE(hearUntil([&](double tilt) { return std::abs(tilt - bell) < 0.2; })) << said();
    EQSwitch& eq = face().header().eqSwitch();
    clickAt(eq, 0.5);
    EXPECT_FALSE(store->health.enabled().peek());
    EXPECT_TRUE(until([&] { return !get("/state")["enabled"].get<bool>(); }));
    // Off: the output plays the two tones as the apps do (at whatever level it matches).
    EXPECT_TRUE(hearUntil([](double tilt) { return std::abs(tilt) < 0.2; })) << said();
    clickAt(eq, 0.5);
    EXPECT_TRUE(until([&] { return get("/state")["enabled"].get<bool>(); }));
    // On again: the bell is back.
    EXPECT_TRUE(hearUntil([&](double tilt) { return std::abs(tilt - bell) < 0.2; })) << said();
}

}  // namespace panel_on_korveld_test
}  // namespace
}  // namespace korvel::app
