// The tone plugin's card on the panel over the real korveld: its controls shape the tone
// on the daemon, and its fine tune and high mids fade through.
#include "tests/app/ui/panel/panel_with_plugins_fixture.h"

namespace korvel::app {
namespace {
namespace panel_with_plugins_test {

// A number setting of the daemon's tone plugin (none while it has none).
std::optional<double> toneNumber(const json::Value& tone, const std::string& key) {
    if (!tone.is_object() || !tone.contains(key) || !tone[key].is_number()) return std::nullopt;
    return tone[key].get<double>();
}

TEST_F(PanelWithPlugins, TheToneCardsControlsShapeTheToneOnTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    SoundCardView& view = card(SoundCard::tone);
    if (!view.onOff().isOn()) clickSwitch(view);
    ASSERT_TRUE(until([&] { return daemonPlugin("tone")["enabled"] == true; }));
    clickHeader(view);
    ASSERT_TRUE(view.shownOpen());
    auto* tone = dynamic_cast<ToneCard*>(view.controls());
    auto* start = dynamic_cast<ToneStartFrom*>(view.extras());
    ASSERT_TRUE(tone && start);
    ASSERT_TRUE(until([&] { return store->plugins.toneVersion().peek().has_value(); }));
    settleAll();
    EXPECT_TRUE(start->isVisible());  // the bundled tone plugin takes starting points
    auto at = [&](const std::string& key) { return toneNumber(daemonPlugin("tone"), key); };

    // A starting point replaces the settings: the values are the built-in "Warm".
    clickAt(*start, 0.5);
    ASSERT_TRUE(clickRow("Warm"));
    EXPECT_TRUE(until([&] { return at("bass") == 2.0 && at("bass_hz") == 150.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(at("mid"), 1.5);
    EXPECT_EQ(at("mid_hz"), 250.0);
    EXPECT_EQ(at("mid_width"), 2.0);
    EXPECT_EQ(at("tilt"), -0.3);
    EXPECT_EQ(start->accessibleValue(), "Warm");
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Mids", "Treble", "Tilt"}));
    EXPECT_EQ(tone->readout("Bass"), "+2.0 dB");
    EXPECT_EQ(tone->readout("Tilt"), "Darker");

    // The Bass slider's far end is +12 dB; the settings no longer match a starting point.
    ui::DetentSlider* bass = tone->slider("Bass");
    ASSERT_TRUE(bass);
    clickAt(*bass, 0.999);
    EXPECT_TRUE(until([&] { return at("bass") == 12.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->readout("Bass"), "+12.0 dB");
    EXPECT_EQ(start->accessibleValue(), "Custom");

    // Fine tune: each shelf's frequency and shape, the mids bell, where the tilt turns.
    EXPECT_EQ(tone->hint(), "");
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(tone->fineTune().text(), "Hide fine tune");
    EXPECT_EQ(tone->hint(), "Or drag the handles on the graph.");
    EXPECT_EQ(tone->readout("Tilt"), "-0.3 dB/oct");
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Mids", "Treble", "Tilt", "Bass", "Frequency", "Mids",
                                                    "Frequency", "Width", "Treble", "Frequency", "Tilt", "Turns at"}));
    EXPECT_EQ(tone->readout("Bass frequency"), "150 Hz");
    EXPECT_EQ(tone->readout("Mids width"), "2.0 oct");
    ASSERT_TRUE(tone->shape(ToneShelf::bass));
    EXPECT_EQ(tone->shape(ToneShelf::bass)->accessibleValue(), "Gentle");

    // Custom shows the slope and the Q; an unset Q sits at 0.71 and reads "Off".
    clickAt(*tone->shape(ToneShelf::bass), 0.5);
    ASSERT_TRUE(clickRow("Custom"));
    ASSERT_TRUE(tone->slider("Bass slope") && tone->slider("Bass Q"));
    EXPECT_EQ(tone->readout("Bass slope"), "6 dB/oct");
    EXPECT_EQ(tone->readout("Bass Q"), "Off");
    EXPECT_EQ(tone->slider("Bass Q")->value(), 0.71);
    // The steepest slope would read Steep, but a shelf edited by hand stays Custom.
    clickAt(*tone->slider("Bass slope"), 0.999);
    EXPECT_TRUE(until([&] { return at("bass_slope") == 12.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->shape(ToneShelf::bass)->accessibleValue(), "Custom");
    EXPECT_EQ(tone->readout("Bass slope"), "12 dB/oct");
    // Bump sets the Q to 1 and keeps the slope; the slope and Q rows go.
    clickAt(*tone->shape(ToneShelf::bass), 0.5);
    ASSERT_TRUE(clickRow("Bump"));
    EXPECT_TRUE(until([&] { return at("bass_q") == 1.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(at("bass_slope"), 12.0);
    EXPECT_EQ(tone->shape(ToneShelf::bass)->accessibleValue(), "Bump");
    EXPECT_FALSE(tone->slider("Bass slope"));
    // A double click on a frequency slider brings back its default.
    ui::DetentSlider* bassHz = tone->slider("Bass frequency");
    ASSERT_TRUE(bassHz);
    QTest::mouseDClick(bassHz, Qt::LeftButton, {}, QPoint(bassHz->width() / 4, bassHz->height() / 2));
    settleAll();
    EXPECT_TRUE(until([&] { return at("bass_hz") == 100.0; })) << daemonPlugin("tone").dump();

    // The second mids band: added at 3 kHz with a flat gain, then removed on the daemon too.
    ASSERT_TRUE(tone->secondMids().isVisible());
    EXPECT_EQ(tone->secondMids().text(), "+ Second mids band");
    QTest::mouseClick(&tone->secondMids(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(until([&] { return at("mid2_hz") == 3000.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->secondMids().text(), "Remove second mids band");
    EXPECT_EQ(tone->readout("High mids frequency"), "3 kHz");
    const std::vector<QString> labels = tone->labels();
    ASSERT_GE(labels.size(), 5u);
    const std::vector<QString> quick(labels.begin(), labels.begin() + 5);
    EXPECT_EQ(quick, (std::vector<QString>{"Bass", "Low mids", "High mids", "Treble", "Tilt"}));
    QTest::mouseClick(&tone->secondMids(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(until([&] { return !at("mid2_hz") || at("mid2_hz") == 1000.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->labels()[1], "Mids");

    // Closing fine tune lets go of the pinned shelves and the numeric tilt.
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(tone->held().empty());
    EXPECT_EQ(tone->hint(), "");
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Mids", "Treble", "Tilt"}));

    // Switched off, the card keeps its values but its sliders and the band link rest.
    clickSwitch(view);
    EXPECT_FALSE(tone->grid().isEnabled());
    EXPECT_FALSE(tone->secondMids().isEnabled());
    EXPECT_TRUE(tone->fineTune().isEnabled());
}

TEST_F(PanelWithPlugins, TheToneCardsFineTuneAndHighMidsFadeThrough) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    SoundCardView& view = card(SoundCard::tone);
    if (!view.onOff().isOn()) clickSwitch(view);
    clickHeader(view);
    auto* tone = dynamic_cast<ToneCard*>(view.controls());
    ASSERT_TRUE(tone && view.shownOpen());
    ASSERT_TRUE(until([&] { return store->plugins.toneVersion().peek().has_value(); }));
    settleAll();
    ASSERT_TRUE(tone->secondMids().isVisible());  // the bundled tone plugin has the second band

    // Fine tune opens: its rows and the hint are there at once but clear, and fade in once
    // the moment of the rows going (none here) has passed.
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    runStill();
    ui::DetentSlider* bassHz = tone->slider("Bass frequency");
    ASSERT_TRUE(bassHz);
    EXPECT_EQ(tone->leavingRows(), nullptr);
    EXPECT_EQ(ui::opacityOf(bassHz), 0);
    EXPECT_EQ(ui::opacityOf(tone->slider("Bass")), 1);  // the quick sliders stay as they are
    EXPECT_EQ(tone->hint(), "Or drag the handles on the graph.");
    clock.advance(0.1);
    EXPECT_EQ(ui::opacityOf(bassHz), 0);
    clock.advance(0.08);
    EXPECT_GT(ui::opacityOf(bassHz), 0);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(ui::opacityOf(bassHz), 1);
    EXPECT_FALSE(tone->fading());

    // The second band: its High mids rows fade in; the card's others stay.
    QTest::mouseClick(&tone->secondMids(), Qt::LeftButton);
    runStill();
    ASSERT_TRUE(tone->slider("High mids"));
    EXPECT_TRUE(tone->fading());
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(ui::opacityOf(tone->slider("High mids")), 1);
    EXPECT_EQ(ui::opacityOf(tone->slider("High mids frequency")), 1);

    // Fine tune closes: the rows as they were stay in place, the going ones fading, and
    // the new rows show once they have gone.
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    runStill();
    ASSERT_NE(tone->leavingRows(), nullptr);
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Low mids", "High mids", "Treble", "Tilt"}));
    EXPECT_EQ(ui::opacityOf(&tone->grid()), 0);
    EXPECT_EQ(tone->hint(), "Or drag the handles on the graph.");  // fading with the rows
    clock.advance(0.13);
    EXPECT_EQ(tone->leavingRows(), nullptr);
    EXPECT_EQ(ui::opacityOf(&tone->grid()), 1);
    EXPECT_EQ(tone->hint(), "");
    ASSERT_TRUE(clock.settle());

    // From the keyboard, or under reduced motion, the rows change at once.
    tone->secondMids().setFocus();
    QTest::keyClick(&tone->secondMids(), Qt::Key_Space);
    runStill();
    EXPECT_EQ(tone->labels()[1], "Mids");
    EXPECT_FALSE(tone->fading());
    EXPECT_EQ(tone->leavingRows(), nullptr);
    ReducedMotion reduced;
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    runStill();
    EXPECT_FALSE(tone->fading());
    ASSERT_TRUE(tone->slider("Bass frequency"));
    EXPECT_EQ(ui::opacityOf(tone->slider("Bass frequency")), 1);
}

}  // namespace panel_with_plugins_test
}  // namespace
}  // namespace korvel::app
