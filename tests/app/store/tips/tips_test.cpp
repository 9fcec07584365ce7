// The tips catalogue as the panel and the editor meet it: which tips fire for a band, a
// preset or a state, the texts they fill, the cards' choice, and the helpers the rules
// stand on, checked against independent figures (the octave-to-Q formula, a bell's peak
// being its gain, list formatting of the locale).
#include <gtest/gtest.h>

#include <cmath>

#include <QLocale>

#include "app/store/curves.h"
#include "app/store/tips/advisor.h"
#include "app/store/tips/tips.h"
#include "app/support/defaults.h"
#include "tests/app/store/preset_values.h"

namespace korvel::app {
namespace {
namespace tips_test {

using namespace testing;
using namespace std::chrono_literals;

// Builds tip states by hand and compares the tips that fire, their order and their texts with
// figures worked out separately. A state holds a preset, an optional selected band and facts about
// output, cards and plugins; Tips::fired() turns it into tips for one place, and the cards and the
// advisor choose from such results. Most tests change one fact at a time on the same state, so a
// later expectation depends on the lines above it. The locale is fixed for each test because the
// texts hold formatted numbers and lists.
struct TipsTest : ::testing::Test {
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Without a selected index no single band is looked at, so a parametric preset then gives tips
    // about the preset as a whole.
    static TipState with(Preset p, std::optional<std::int64_t> selected = std::nullopt) {
        TipState s;
        s.preset = std::move(p);
        s.selected = selected;
        return s;
    }
    // A band's tip is written with the band's index, as in "BND-04@0"; a tip about the whole
    // preset has no suffix.
    static std::vector<std::string> ids(const std::vector<ShownTip>& tips) {
        std::vector<std::string> out;
        for (const ShownTip& t : tips) out.push_back(t.tip + (t.band ? "@" + std::to_string(*t.band) : ""));
        return out;
    }
    // With no q given, the band's width comes from `octaves`; a given q takes precedence over it.
    static Band shaped(double hz, double gain, FilterType type, std::optional<double> q = std::nullopt,
                       double octaves = 1) {
        Band b = band(hz, gain, static_cast<std::int64_t>(type));
        b.q = q;
        b.bandwidth = octaves;
        return b;
    }
};

TEST_F(TipsTest, TheCatalogueHoldsTwentyThreeUniqueCodedTipsEachWithTheHelpPage) {
    std::set<std::string> seen;
    for (const Tip& t : Tips::all()) {
        EXPECT_TRUE(seen.insert(t.id).second) << t.id;
        // This has to stop the test on failure, since the next check indexes the characters up to
        // position 5.
        ASSERT_EQ(t.id.size(), 6u) << t.id;
        EXPECT_TRUE(std::isupper(t.id[0]) && std::isupper(t.id[1]) && std::isupper(t.id[2]) && t.id[3] == '-' &&
                    std::isdigit(t.id[4]) && std::isdigit(t.id[5]))
            << t.id;
        EXPECT_TRUE(std::string(t.help).starts_with("https://") && std::string(t.help).ends_with("/help"));
        EXPECT_EQ(t.line.find("macOS"), std::string::npos) << t.id;
        EXPECT_EQ(t.why.find("macOS"), std::string::npos) << t.id;
    }
    EXPECT_EQ(seen.size(), 23u);
}

TEST_F(TipsTest, BandRulesFireByRangeGainAndShape) {
    struct Case {
        Band band;
        std::vector<std::string> fired;
    };
    // The cases sit close to the limits: 60 Hz and 59.9 Hz get different tips at the same gain,
    // and at 60 Hz +7 dB fires while +6 dB does not. The same narrow width adds the ringing tip to
    // a bell but not to a low shelf, and a high-pass gets neither.
    const std::vector<Case> cases = {
        {shaped(60, 7, FilterType::peak, 1), {"BND-04@0"}},
        {shaped(59.9, 7, FilterType::peak, 1), {"BND-03@0"}},
        {shaped(60, 6, FilterType::peak, 1), {}},
        {shaped(10000, 9, FilterType::peak, 1), {}},
        {shaped(300, 3.5, FilterType::peak, 1), {"BND-05@0"}},
        // 0.3 octaves is a Q of about 4.8: a narrow strong bell rings.
        {shaped(1000, 7, FilterType::peak, std::nullopt, 0.3), {"BND-02@0", "BND-06@0"}},
        {shaped(1000, 7, FilterType::lowShelf, std::nullopt, 0.3), {"BND-06@0"}},
        {shaped(1000, 7, FilterType::highPass, std::nullopt, 0.3), {}},
        {shaped(3000, 5, FilterType::peak, 1), {"BND-07@0"}},
        {shaped(6000, 5, FilterType::peak, 1), {"BND-08@0"}},
    };
    // Auto preamp keeps the peak warning out of the way.
    auto alone = [](std::vector<Band> bands) {
        Preset p = preset("p", std::move(bands));
        p.autoPreamp = true;
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band.frequency);
        EXPECT_EQ(ids(Tips::fired(with(alone({c.band}), 0), Tip::Place::line)), c.fired);
    }
    // A bypassed band, a correction and an index past the bands fire nothing.
    Band off = shaped(100, 9, FilterType::peak, 1);
    off.bypass = true;
    EXPECT_TRUE(Tips::fired(with(alone({off}), 0), Tip::Place::line).empty());
    TipState correction = with(alone({shaped(100, 9, FilterType::peak, 1)}), 0);
    correction.correction = true;
    EXPECT_TRUE(Tips::fired(correction, Tip::Place::line).empty());
    EXPECT_TRUE(Tips::tipped(correction, TipResponse::of(correction)).empty());
    // The selected index 4 is past the single band, and the lookup must give nothing instead of
    // reading beyond the list.
    EXPECT_TRUE(Tips::fired(with(alone({shaped(100, 9, FilterType::peak, 1)}), 4), Tip::Place::line).empty());
}

TEST_F(TipsTest, QFromOctavesFollowsTheTextbookFormula) {
    for (double n : {0.1, 0.3, 0.5, 1.0, 2.0, 3.0}) {
        Band b = shaped(1000, 0, FilterType::peak, std::nullopt, n);
        // For one octave this is the square root of 2 divided by 1, about 1.414. For 0.3 octaves
        // it is about 1.110 / 0.231, the 4.8 used by the ringing case above.
        const double textbook = std::sqrt(std::pow(2.0, n)) / (std::pow(2.0, n) - 1);
        EXPECT_NEAR(Tips::q(b), textbook, 1e-12) << n;
    }
    EXPECT_NEAR(Tips::q(shaped(1000, 0, FilterType::peak, std::nullopt, 0.3)), 4.8, 0.01);
    // An explicit Q is returned as it is, and the bandwidth of 0.3 octaves is ignored.
    EXPECT_EQ(Tips::q(shaped(1000, 0, FilterType::peak, 2.5, 0.3)), 2.5);
}

TEST_F(TipsTest, ThePeakWarningAddsThePreampToTheCurvesHighestPoint) {
    // A bell's curve peaks at its own gain.
    Preset p = preset("p", {shaped(1000, 4, FilterType::peak, 1)});
    // The bell peaks at +4 dB and the preamp takes 3 away, so the text must say +1.0 dB, with its
    // sign and one decimal.
    p.global = -3;
    auto fired = Tips::fired(with(p), Tip::Place::line);
    ASSERT_EQ(ids(fired), std::vector<std::string>{"PRE-03"});
    EXPECT_EQ(fired[0].text, "Peaks reach +1.0 dB and may clip. Turn on Auto preamp.");
    EXPECT_EQ(fired[0].key, "PRE-03");
    EXPECT_EQ(fired[0].surface.kind, TipSurface::Kind::glance);
    EXPECT_FALSE(fired[0].opening);
    // The same curve with auto preamp on gives no warning, because the headroom is then handled
    // automatically.
    p.autoPreamp = true;
    EXPECT_TRUE(Tips::fired(with(p), Tip::Place::line).empty());
    // Far more cut than the boosts need.
    Preset quiet = preset("q", {shaped(1000, 1, FilterType::peak, 1)});
    // The curve rises by 1 dB and the preamp cuts 9, which leaves 8 dB of cut that no boost calls
    // for.
    quiet.global = -9;
    EXPECT_EQ(ids(Tips::fired(with(quiet), Tip::Place::line)), std::vector<std::string>{"PRE-07"});
}

TEST_F(TipsTest, WithTheEqualiserOffOnlyTheCompareTipAndOnboardingFire) {
    Preset p = preset("p", {shaped(100, 9, FilterType::peak, 1)});
    p.global = 2;
    TipState s = with(p, 0);
    // The +9 dB band and the positive preamp would bring tips of their own with the equaliser on.
    // Switching it off silences them, while the tip about comparing stays.
    s.enabled = false;
    s.comparing = true;
    s.levelGap = -1.2;
    EXPECT_EQ(ids(Tips::fired(s, Tip::Place::line)), std::vector<std::string>{"NEW-03"});
    EXPECT_EQ(ids(Tips::fired(s, Tip::Place::onboarding)), std::vector<std::string>{"NEW-37"});
    s.card = "crossfeed";
    s.crossfeedOn = true;
    s.outputKind = OutputKind::speakers;
    // Card tips are silent as well, even for crossfeed playing into speakers.
    EXPECT_TRUE(Tips::fired(s, Tip::Place::card).empty());
}

TEST_F(TipsTest, BandTipsAreGroupedByTipThenBandAndCountedForTheEditor) {
    // Band 0 is a strong bass boost, band 1 is too small to matter, and band 2 is both strong and
    // very narrow. The expected tips are therefore all at indices 0 and 2.
    Preset graphic = preset("g", {shaped(100, 9, FilterType::peak, 1), shaped(1000, 2, FilterType::peak, 1),
                                  shaped(150, 7, FilterType::peak, std::nullopt, 0.2)},
                            Kind::graphic);
    TipState s = with(graphic);
    s.preset.autoPreamp = true;
    // A graphic preset with no selection looks at every band.
    EXPECT_EQ(ids(Tips::fired(s, Tip::Place::line)),
              (std::vector<std::string>{"BND-02@2", "BND-04@0", "BND-04@2", "BND-09@0", "BND-09@2"}));
    // An empty list of bands means that none is looked at, which differs from leaving the argument
    // out, where the state decides.
    EXPECT_TRUE(ids(Tips::fired(s, Tip::Place::line, std::vector<std::size_t>{})).empty());
    s.fullEditor = true;
    auto editor = Tips::fired(s, Tip::Place::line, std::vector<std::size_t>{});
    ASSERT_EQ(ids(editor), std::vector<std::string>{"EDT-01"});
    // The count is of bands and not of tips: the five tips above belong to bands 0 and 2, so the
    // text says 2.
    EXPECT_EQ(editor[0].text, "2 bands have tips. Select one to see it.");
}

TEST_F(TipsTest, TheStackOfTwoOverlappingBoostsIsWhereTheyAddUp) {
    // A single boost, however it is placed, has nothing to add up with, so each channel's stack is
    // empty.
    TipState one = with(preset("p", {shaped(1000, 5, FilterType::peak, 1)}));
    for (const auto& stack : TipResponse::of(one).stacks) EXPECT_TRUE(stack.empty());
    // Neither bell reaches 8 dB alone, but 4 dB at 1000 Hz and 5 dB at 1100 Hz overlap enough to
    // add up to more than that around their centres.
    TipState two = with(preset("p", {shaped(1000, 4, FilterType::peak, 1), shaped(1100, 5, FilterType::peak, 1)}));
    const TipResponse r = TipResponse::of(two);
    ASSERT_FALSE(r.stacks.empty());
    for (std::size_t c = 0; c < r.stacks.size(); ++c) {
        ASSERT_FALSE(r.stacks[c].empty());
        // Every point of the curve is checked both ways: a point at 8 dB or more must be in the
        // stack, and one below must not.
        for (std::size_t i = 0; i < r.channels[c].size(); ++i) {
            const bool listed = std::find(r.stacks[c].begin(), r.stacks[c].end(), i) != r.stacks[c].end();
            EXPECT_EQ(listed, r.channels[c][i] >= 8) << i;
        }
    }
    EXPECT_TRUE(Tips::stacked(two, r, 0));
    EXPECT_TRUE(Tips::stacked(two, r, 1));
    // A band that plays on no channel takes part in no stack.
    Band nowhere = shaped(1100, 5, FilterType::peak, 1);
    // An empty channel list means no channel. With this band out, the 4 dB bell is alone again.
    nowhere.channels = std::vector<std::int64_t>{};
    TipState silent = with(preset("p", {shaped(1000, 4, FilterType::peak, 1), nowhere}));
    for (const auto& stack : TipResponse::of(silent).stacks) EXPECT_TRUE(stack.empty());
}

TEST_F(TipsTest, CharacterCorrectionAndBassSources) {
    EXPECT_EQ(Tips::character(with(preset("p", {band(80, 3)}), 0)), "Warmth and body");
    EXPECT_EQ(Tips::character(with(preset("p", {band(12000, 3)}), 0)), "Air and sparkle");
    // Index 5 does not exist. A parametric preset then has no character to name, while a graphic
    // one answers with the hint on how to use its sliders.
    EXPECT_EQ(Tips::character(with(preset("p", {band(80, 3)}), 5)), std::nullopt);
    EXPECT_EQ(Tips::character(with(preset("g", {band(80, 3)}, Kind::graphic), 5)),
              "Drag to boost or cut. Double-click for 0 dB.");

    Preset autoEq = preset("a");
    autoEq.description = "AutoEq correction for Some Headphones";
    // The words count in the description but not in the name. The preset called so is a correction
    // further down for another reason: the output names its id as its correction.
    EXPECT_TRUE(Tips::isCorrection(autoEq, std::nullopt));
    Preset named = preset("n");
    named.name = "AutoEq correction for Some Headphones";
    EXPECT_FALSE(Tips::isCorrection(named, std::nullopt));
    OutputProfile out{.uid = "spk", .correction = "n"};
    EXPECT_TRUE(Tips::isCorrection(named, out));

    const std::size_t n = Curves::frequencies().size();
    std::vector<double> tone(n, 0), loud(n, 0);
    // The limit is 2 dB and includes it: 2 at 60 Hz makes Tone a bass source and 1.99 does not.
    tone[Curves::index(60)] = 2;
    EXPECT_EQ(Tips::bassSources(std::nullopt, tone, std::nullopt), std::vector<std::string>{"tone"});
    tone[Curves::index(60)] = 1.99;
    EXPECT_TRUE(Tips::bassSources(std::nullopt, tone, std::nullopt).empty());
    loud[Curves::index(200)] = 6;  // above 150 Hz: not bass
    // The EQ comes as one curve per channel, and a lift in one of them is enough: the first stays
    // flat and the second has 3 dB at 40 Hz.
    std::vector<std::vector<double>> eq = {std::vector<double>(n, 0), std::vector<double>(n, 0)};
    eq[1][Curves::index(40)] = 3;
    EXPECT_EQ(Tips::bassSources(eq, std::nullopt, loud), std::vector<std::string>{"eq"});
}

TEST_F(TipsTest, TheBassSourcesTipNamesThePlacesAndFollowsTheFirstNonEqSource) {
    TipState s = with(preset("p"));
    s.output = "spk";
    // The EQ has no card of its own here, so the tip goes to the first other source. With Tone in
    // the list it shows on Tone's card and not on Loudness's; once Tone is gone, Loudness takes it
    // over.
    s.bassSources = {"eq", "tone", "loudness"};
    s.card = "tone";
    auto fired = Tips::fired(s, Tip::Place::card);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].text, "Bass is lifted in 3 places. Together they may boom.");
    EXPECT_EQ(fired[0].why, "Your EQ, Tone, and Loudness each add bass here, and their boosts add up. Lower one if it "
                            "sounds boomy; together they also use more headroom.");
    // The key joins tip, output and sources, so the record of a showing is separate for another
    // output or another set of sources.
    EXPECT_EQ(fired[0].key, fired[0].tip + "|spk|eq,tone,loudness");
    s.card = "loudness";
    EXPECT_TRUE(Tips::fired(s, Tip::Place::card).empty());
    s.bassSources = {"eq", "loudness"};
    EXPECT_EQ(Tips::fired(s, Tip::Place::card).size(), 1u);
    // One source alone has nothing to add up with, so even its own card stays quiet.
    s.bassSources = {"tone"};
    s.card = "tone";
    EXPECT_TRUE(Tips::fired(s, Tip::Place::card).empty());
}

TEST_F(TipsTest, CardsShowOneLastingTipEachOrElseOneOneTimeTip) {
    TipState crossfeed = with(preset("p"));
    crossfeed.card = "crossfeed";
    crossfeed.crossfeedOn = true;
    crossfeed.outputKind = OutputKind::speakers;
    // Playing and just turned on are what bring the one-time tip into play, so on speakers this
    // card has both a lasting and a one-time candidate.
    crossfeed.playing = {"crossfeed"};
    crossfeed.turnedOn = {"crossfeed"};
    TipState dac = with(preset("p"));
    dac.card = "dac-sync";
    dac.playing = dac.turnedOn = {"dac-sync"};
    dac.rateSwitchable = true;
    dac.rateFollowsTrack = true;
    // "Left out on speakers" lasts: no one-time tip shows anywhere beside it.
    auto shown = Tips::cards({crossfeed, dac}, nullptr, {});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.at("crossfeed").tip, "SND-04");
    // On headphones the one-time tips compete: the first card's wins.
    crossfeed.outputKind = OutputKind::headphones;
    // With the lasting tip gone, both cards offer a one-time tip and only one may show. The order
    // of the states passed in decides, so crossfeed comes before DAC sync.
    shown = Tips::cards({crossfeed, dac}, nullptr, {});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.at("crossfeed").tip, "NEW-25");
    // One already on screen stays, even retired and though an earlier pair would pass.
    auto defaults = std::make_shared<MemoryDefaults>();
    TipLedger ledger(*defaults, std::chrono::system_clock::now());
    // This records NEW-27 as introduced today and used up. Naming it as on screen in the next call
    // must still keep it, since a tip that vanished while being read would be worse than one shown
    // longer.
    ledger.shown("NEW-27", true);
    shown = Tips::cards({crossfeed, dac}, &ledger, {"NEW-27"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.at("dac-sync").tip, "NEW-27");
    EXPECT_TRUE(Tips::cards({}, &ledger, {}).empty());
    // Until the machine says it can switch rates, the rate tip stays quiet.
    dac.rateSwitchable.reset();
    EXPECT_TRUE(Tips::fired(dac, Tip::Place::card).empty());
}

TEST_F(TipsTest, AdviceGoesByBandThenThePeakWarningAndTheInspectorTakesItsBandsFirstTip) {
    // Band 1 is a harmless +1 dB, so the advice must skip it and keep the original indices 0 and
    // 2. Band 2 fires two tips and contributes just the first.
    Preset p = preset("p", {shaped(100, 9, FilterType::peak, 1), shaped(5000, 1, FilterType::peak, 1),
                            shaped(1000, 9, FilterType::peak, std::nullopt, 0.2)});
    TipState s = with(p);
    // No band is selected, yet the review goes through all of them. The entry about the peaks
    // comes last and carries no band, because it concerns the whole curve.
    const auto advice = Advisor::review(s);
    ASSERT_EQ(advice.size(), 3u);
    EXPECT_EQ(advice[0].band, 0);
    EXPECT_EQ(advice[0].message, "Getting boomy and may mask the mids. Boost less.");
    EXPECT_EQ(advice[1].band, 2);
    EXPECT_EQ(advice[1].message, "May ring. Widen it (lower Q) or boost less.");  // the first of its two tips
    EXPECT_EQ(advice[1].detail, "A narrow, strong boost resonates, so notes near that frequency ring on.");
    EXPECT_FALSE(advice[2].band);
    EXPECT_TRUE(advice[2].message.starts_with("Peaks reach +"));
    EXPECT_TRUE(advice[2].warns);
    EXPECT_EQ(Advisor::tip(2, s)->first, "May ring. Widen it (lower Q) or boost less.");
    // A band without a tip gives no advice, although the preset as a whole still has the peak
    // warning.
    EXPECT_FALSE(Advisor::tip(1, s));
}

}  // namespace tips_test
}  // namespace
}  // namespace korvel::app
