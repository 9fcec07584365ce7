// The editing pages' advice and offers: advice rows come, go and glide with the bands, the
// limiter's help, and a headphone correction on screen offered as the output's own.
#include "app/store/sources/presets_source.h"
#include "tests/app/ui/panel/editor_pages_fixture.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

// The advice under the faders follows the bands a user boosts: the line comes with its
// first row, a row for a lower band comes above and the row below glides down, a row whose
// advice went fades out where it was while the other glides back; under reduced motion a
// row only fades in and the others are in their places at once.
TEST_F(EditorPages, AdviceRowsComeGoAndGlideAsTheBandsChange) {
    open();
    clickGraph();
    ASSERT_EQ(face().page(), "tweak");
    if (store->presets.draft().peek()->kind != Kind::graphic) store->presetsSource()->setMode(Kind::graphic);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->kind == Kind::graphic && store->presets.switchesPending().peek() == 0; }));
    auto boost = [&](std::map<int, double> gains) {
        store->edit(false, [&](Preset& p) {
            for (std::size_t i = 0; i < p.bands.size(); ++i) {
                const auto gain = gains.find(static_cast<int>(i));
                p.bands[i].gain = gain == gains.end() ? 0 : gain->second;
            }
        });
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };
    boost({});
    settleAll();
    AdviceLine& line = tweak().advice();
    ASSERT_TRUE(line.rows().empty());
    ASSERT_FALSE(line.isVisible());

    // 4 kHz raised: the line comes with its row, sliding down into place.
    boost({{7, 5}});
    ASSERT_EQ(line.rows().size(), 1u);
    EXPECT_EQ(line.rows()[0].first, "4k Hz: Adds bite, but turns harsh at volume.");
    EXPECT_TRUE(line.isVisible());
    EXPECT_TRUE(ui::revealing(&line));
    settleAll();
    EXPECT_FALSE(ui::revealing(&line));
    QWidget* treble = line.rowWidgets()[0];
    const int top = treble->y();

    // 125 Hz raised too: its row comes first, fading in, and the 4 kHz row glides down.
    boost({{2, 8}, {7, 5}});
    ASSERT_EQ(line.rows().size(), 2u);
    EXPECT_EQ(line.rows()[0].first, "125 Hz: Getting boomy and may mask the mids. Boost less.");
    ASSERT_EQ(line.rowWidgets()[1], treble) << "the row is its advice's";
    QWidget* bass = line.rowWidgets()[0];
    EXPECT_TRUE(ui::revealing(bass));
    EXPECT_EQ(treble->y(), top) << "it starts where it was";
    clock.advance(0.1);
    EXPECT_GT(treble->y(), top);
    settleAll();
    const int below = treble->y();
    EXPECT_EQ(below, bass->y() + bass->height() + 3);
    EXPECT_FALSE(ui::revealing(bass));

    // 125 Hz back to 0: its row fades out where it was and the 4 kHz row glides back up.
    boost({{7, 5}});
    ASSERT_EQ(line.rowWidgets(), std::vector<QWidget*>{treble});
    EXPECT_NE(ui::going(&line), nullptr);
    EXPECT_EQ(treble->y(), below);
    clock.advance(0.1);
    EXPECT_LT(treble->y(), below);
    settleAll();
    EXPECT_EQ(treble->y(), top);
    EXPECT_EQ(ui::going(&line), nullptr);

    // Under reduced motion the new row only fades in; the 4 kHz row is below it at once.
    ui::ControlEnvironment::setReduceMotion(true);
    boost({{2, 8}, {7, 5}});
    const bool fades = line.rowWidgets().size() == 2 && ui::revealing(line.rowWidgets()[0]);
    const int at = treble->y();
    settleAll();
    ui::ControlEnvironment::setReduceMotion(false);
    EXPECT_TRUE(fades);
    EXPECT_EQ(at, below);

    // Flat again: the whole line fades out where it was.
    boost({});
    EXPECT_TRUE(line.rows().empty());
    EXPECT_FALSE(line.isVisible());
    EXPECT_NE(ui::going(line.parentWidget()), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(line.parentWidget()), nullptr);
}

TEST(AdviceLine, TheTweakPageShowsTheFirstTwoBandsAdviceOfA10BandPresetOnly) {
    VirtualExecutor main;
    Preset preset;
    preset.kind = Kind::graphic;
    for (double hz : {32.0, 64.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0}) {
        Band b;
        b.frequency = hz;
        preset.bands.push_back(b);
    }
    struct PresetGraph final : QuietGraph {
        explicit PresetGraph(const Preset& preset) : preset(preset) {}
        std::optional<Preset> draft() override { return preset; }
        const Preset& preset;
    } graph{preset};
    PanelSource source;
    source.graph = HeldView<GraphView>(graph, nullptr);
    source.review = [](TipSurface) {
        return std::vector<Advice>{{std::nullopt, "Your preset is loud", "Why", true},
                                   {2, "Boosted a lot", "Lower it", true},
                                   {5, "Cut deep", "", false},
                                   {7, "Also boosted", "", true},
                                   {40, "Out of range", "", true}};
    };
    QWidget face;
    AdviceLine line(source, TipSurface{TipSurface::Kind::tweak, {}}, main, &face);
    using Rows = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(line.rows(), (Rows{{"125 Hz: Boosted a lot", true}, {"1k Hz: Cut deep", false}}));
    // The editor's surface puts the preset's own advice first; a band outside the preset reads 0.
    AdviceLine editor(source, TipSurface{TipSurface::Kind::editor, {}}, main, &face);
    EXPECT_EQ(editor.rows(), (Rows{{"Your preset is loud", true}, {"125 Hz: Boosted a lot", true}}));
    EXPECT_EQ(AdviceLine::words(Advice{40, "Out of range", "", true}, preset), "0 Hz: Out of range");
    // Advice with an explanation ends with the info symbol; without one it does not.
    auto infos = [](QWidget* row) { return row->findChildren<QWidget*>("korvel.adviceInfo").size(); };
    EXPECT_EQ(infos(editor.rowWidgets()[0]), 1u);
    EXPECT_EQ(line.rowWidgets()[1]->toolTip(), "");
    EXPECT_EQ(infos(line.rowWidgets()[1]), 0u);
    // A parametric preset: no band advice on the tweak page.
    preset.kind = Kind::parametric;
    AdviceLine parametric(source, TipSurface{TipSurface::Kind::tweak, {}}, main, &face);
    EXPECT_TRUE(parametric.rows().empty());
    EXPECT_TRUE(parametric.isHidden());
}

TEST(LevelSafetyRow, TheLimitersHelpNamesTheExtraLoudnessOnlyWhenItIsOn) {
    const std::string base = "Catches peaks before they clip. Skipped while the EQ changes nothing";
    struct Case {
        std::optional<Toggled> limiter;
        std::string help;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, base},
             {Toggled{true, std::nullopt, std::nullopt}, base},
             {Toggled{true, 0.0, std::nullopt}, base},
             {Toggled{true, 2.5, std::nullopt}, base + ". Extra loudness is on: +2.5 dB."},
             {Toggled{false, 3.0, std::nullopt}, base + ". Extra loudness is on: +3 dB."},
         })
        EXPECT_EQ(LevelSafetyRow::limiterHelp(c.limiter).toStdString(), c.help);
}

// A headphone correction on screen that the output does not use: the panel offers it as
// the output's own correction. "Not Now" turns the offer down for good; "Use as Correction
// for USB DAC" makes it the output's correction on korveld; either way the row leaves.
TEST_F(EditorPages, AHeadphoneCorrectionOnScreenIsOfferedAsTheOutputsOwn) {
    open();
    settleAll();
    EXPECT_FALSE(pinned().offer().isVisible()) << "nothing offered for a preset of the user's";
    auto play = [&](const std::string& id) {
        Preset correction;
        correction.id = id;
        correction.name = "HD 650";
        correction.description = "AutoEq correction for Sennheiser HD 650";
        Band b;
        b.frequency = 100;
        b.gain = 3;
        b.bandwidth = 1;
        b.q = 1.41;
        correction.bands = {b};
        ZovClient c = client;
        // The store hears of the preset through korveld's events; selected once listed.
        testing::run(main, c.revisioned<Preset, Upsert>("POST", "/presets", Upsert{correction, false}));
        ASSERT_TRUE(until([&] {
            return std::ranges::any_of(store->presets.presets().peek(), [&](const Preset& p) { return p.id == id; });
        }));
        testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/presets/select", json::Value{{"id", id}}));
        ASSERT_TRUE(until([&] {
            settleAll();
            return store->presets.draft().peek() && store->presets.draft().peek()->id == id;
        }));
    };
    auto correction = [&] {
        const json::Value c = outputs()["correction"];
        return c.is_null() ? std::string() : c.get<std::string>();
    };

    ASSERT_NO_FATAL_FAILURE(play("hd650-a"));
    ASSERT_TRUE(until([&] {
        settleAll();
        return pinned().offer().isVisible();
    }));
    EXPECT_EQ(pinned().useAsCorrection().text(), "Use as Correction for USB DAC");
    EXPECT_EQ(pinned().useAsCorrection().toolTip(), "Plays under every preset on this output, which keeps this one selected");
    // It leaves fading out where it was.
    QTest::mouseClick(&pinned().notNow(), Qt::LeftButton, {}, pinned().notNow().rect().center());
    main.runUntilIdle();
    EXPECT_FALSE(pinned().offer().isVisible());
    EXPECT_NE(ui::going(pinned().offer().parentWidget()), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(pinned().offer().parentWidget()), nullptr);
    EXPECT_EQ(correction(), "");

    ASSERT_NO_FATAL_FAILURE(play("hd650-b"));
    ASSERT_TRUE(until([&] {
        settleAll();
        return pinned().offer().isVisible();
    }));
    press(pinned().useAsCorrection());
    EXPECT_TRUE(until([&] { return correction() == "hd650-b"; })) << outputs().dump();
    settleAll();
    EXPECT_FALSE(pinned().offer().isVisible());
    EXPECT_EQ(EditorPinned::offerTitle(std::nullopt), "Use as Correction for This output");
}

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
