#include "eq-core/biquad.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/preset.h"

namespace korvel::eq {
namespace {
namespace biquad_test {

constexpr double kPi = std::numbers::pi;
using cd = std::complex<double>;

Band band(BandType type, double frequency, double gain, std::optional<double> q, double bandwidth = 1.0) {
    return Band{type, false, frequency, gain, bandwidth, q, std::nullopt};
}

// |H(e^jw)| in dB by complex arithmetic on the transfer function, not the code's
// own level formula.
double level(const Biquad& c, double f, double fs) {
    cd z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    cd h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}

// Level of a steady sine after passing the running section, from RMS of the output.
double measured_level(const Biquad& c, double f, double fs) {
    Section s{0, c, 0.0, 0.0};
    const int settle = static_cast<int>(fs), n = static_cast<int>(fs / 2);
    double in2 = 0.0, out2 = 0.0;
    for (int i = 0; i < settle + n; ++i) {
        double x = std::sin(2.0 * kPi * f * i / fs);
        double y = s.process(x);
        if (i >= settle) {
            in2 += x * x;
            out2 += y * y;
        }
    }
    return 10.0 * std::log10(out2 / in2);
}

// Textbook analogue bell H(s) = (s^2 + s A/Q + 1) / (s^2 + s/(A Q) + 1), s = j f/f0.
double analogue_peak_db(double f, double f0, double gain_db, double q) {
    const double A = std::pow(10.0, gain_db / 40.0);
    cd s(0.0, f / f0);
    return 20.0 * std::log10(std::abs((s * s + s * A / q + 1.0) / (s * s + s / (A * q) + 1.0)));
}

TEST(BiquadDesign, CookbookPeakReadsItsGainAtTheCentre) {
    Biquad c = Biquad::design(band(BandType::Peak, 1000, 6, 1.0), false, 48000);
    EXPECT_NEAR(level(c, 1000, 48000), 6.0, 5e-4);
    EXPECT_NEAR(measured_level(c, 1000, 48000), 6.0, 5e-3);
    EXPECT_NEAR(level(c, 20, 48000), 0.0, 0.01);
    EXPECT_NEAR(c.level_db(2 * kPi * 1000 / 48000), level(c, 1000, 48000), 1e-9);
}

TEST(BiquadDesign, KnownLevelsAtTheCornerPerType) {
    const double fs = 48000;
    struct Row {
        Band band;
        double at_corner_db;  // textbook value at f0
        double low_db;        // at 20 Hz
        double high_db;       // at 20 kHz
        double tolerance;
    };
    const Row rows[] = {
        {band(BandType::Peak, 1000, -9, 2.0), -9.0, 0.0, 0.0, 0.02},
        {band(BandType::LowPass, 1000, 0, 2.0), 20 * std::log10(2.0), 0.0, -999, 0.01},
        {band(BandType::HighPass, 1000, 0, 1 / std::sqrt(2.0)), -3.0103, -999, 0.0, 0.01},
        {band(BandType::BandPass, 1000, 12, 1.0), 0.0, -999, -999, 1e-6},
        {band(BandType::LowShelf, 200, 8, 1 / std::sqrt(2.0)), 4.0, 8.0, 0.0, 0.02},
        {band(BandType::LowShelf, 200, -10, 0.5), -5.0, -10.0, 0.0, 0.15},
        {band(BandType::HighShelf, 4000, 6, 1 / std::sqrt(2.0)), 3.0, 0.0, 6.0, 0.05},
        {band(BandType::HighShelf, 4000, -12, std::nullopt, 1.0), -6.0, 0.0, -12.0, 0.1},
    };
    for (const Row& r : rows) {
        Biquad c = Biquad::design(r.band, false, fs);
        SCOPED_TRACE(static_cast<int>(r.band.type));
        EXPECT_NEAR(level(c, r.band.frequency, fs), r.at_corner_db, 1e-4);
        if (r.low_db > -900) {
            EXPECT_NEAR(level(c, 20, fs), r.low_db, r.tolerance);
        }
        if (r.high_db > -900) {
            EXPECT_NEAR(level(c, 20000, fs), r.high_db, 0.5);
        }
    }
    // The notch is deep at its centre.
    EXPECT_LT(level(Biquad::design(band(BandType::Notch, 1000, 0, 4.0), false, fs), 1000, fs), -120.0);
}

TEST(BiquadDesign, BypassedOrAtNinetyFourPercentOfNyquistIsIdentity) {
    for (bool matched : {false, true}) {
        Band b = band(BandType::Peak, 1000, 6, 1.0);
        b.bypass = true;
        EXPECT_EQ(Biquad::design(b, matched, 48000), Biquad::identity());
        EXPECT_EQ(Biquad::design(band(BandType::LowShelf, 0.49 * 48000, 6, 1.0), matched, 48000), Biquad::identity());
        EXPECT_EQ(Biquad::design(band(BandType::HighPass, 23520, 0, 1.0), matched, 48000), Biquad::identity());
        EXPECT_NE(Biquad::design(band(BandType::HighPass, 23519, 0, 1.0), matched, 48000), Biquad::identity());
    }
}

TEST(BiquadDesign, FlatPeakHasEqualNumeratorAndDenominator) {
    Biquad c = Biquad::design(band(BandType::Peak, 3000, 0, 3.0), false, 44100);
    EXPECT_DOUBLE_EQ(c.b0, 1.0);
    EXPECT_DOUBLE_EQ(c.b1, c.a1);
    EXPECT_DOUBLE_EQ(c.b2, c.a2);
}

TEST(BiquadMatched, FollowsTheAnaloguePrototypeUpToNyquist) {
    const double fs = 48000;
    Band b = band(BandType::Peak, 10000, 9, 1.5);
    Biquad cookbook = Biquad::design(b, false, fs);
    Biquad matched = Biquad::design(b, true, fs);
    ASSERT_NE(cookbook, matched);
    EXPECT_NEAR(level(matched, 10000, fs), 9.0, 1e-6);
    // The cookbook section is pulled to 0 dB at Nyquist; the matched one keeps the
    // prototype's level there.
    EXPECT_NEAR(level(matched, 23990, fs), analogue_peak_db(23990, 10000, 9, 1.5), 0.02);
    EXPECT_GT(std::fabs(level(cookbook, 20000, fs) - analogue_peak_db(20000, 10000, 9, 1.5)), 1.0);
    EXPECT_LT(Biquad::analog_error(matched, b, fs), 0.5);
    EXPECT_GT(Biquad::analog_error(cookbook, b, fs), 1.0);
}

TEST(BiquadMatched, CutIsTheInverseOfTheBoost) {
    for (BandType type : {BandType::Peak, BandType::LowShelf, BandType::HighShelf}) {
        Band boost = band(type, 6000, 7.5, 0.9);
        Band cut = boost;
        cut.gain = -7.5;
        Biquad up = Biquad::design(boost, true, 48000);
        Biquad down = Biquad::design(cut, true, 48000);
        SCOPED_TRACE(static_cast<int>(type));
        ASSERT_NE(up, Biquad::apple(boost, 48000));  // the matched design was chosen
        for (double f : {30.0, 1000.0, 6000.0, 15000.0, 23000.0})
            EXPECT_NEAR(level(up, f, 48000) + level(down, f, 48000), 0.0, 1e-9) << f;
        // Poles of one are the zeros of the other.
        EXPECT_NEAR(down.b1 / down.b0, up.a1, 1e-12);
        EXPECT_NEAR(down.b2 / down.b0, up.a2, 1e-12);
    }
}

TEST(BiquadMatched, StableAndNeverWorseThanCookbookAcrossTypes) {
    for (BandType type : {BandType::Peak, BandType::LowPass, BandType::HighPass, BandType::BandPass, BandType::Notch,
                          BandType::LowShelf, BandType::HighShelf}) {
        for (double f : {30.0, 1000.0, 9000.0, 18000.0}) {
            for (double gain : {-12.0, 6.0}) {
                Band b = band(type, f, gain, 0.8);
                Biquad c = Biquad::design(b, true, 44100);
                SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " at " + std::to_string(f));
                EXPECT_LT(std::fabs(c.a2), 1.0);
                EXPECT_GT(1.0 + c.a2, std::fabs(c.a1));
                EXPECT_LE(Biquad::analog_error(c, b, 44100), Biquad::analog_error(Biquad::apple(b, 44100), b, 44100));
            }
        }
    }
}

TEST(BiquadExtrema, FindsTheResonancesAFineScanFinds) {
    const double fs = 48000;
    EXPECT_TRUE(Biquad::extrema(Biquad::identity(), fs).empty());
    auto peak = Biquad::extrema(Biquad::design(band(BandType::Peak, 1000, 6, 1.0), false, fs), fs);
    ASSERT_EQ(peak.size(), 1u);
    EXPECT_NEAR(peak[0], 1000.0, 1e-6);

    // A resonant low-pass: the maximum lies where a dense scan finds it.
    Biquad lp = Biquad::design(band(BandType::LowPass, 2000, 0, 4.0), false, fs);
    auto found = Biquad::extrema(lp, fs);
    ASSERT_EQ(found.size(), 1u);
    double best_f = 0, best = -1e9;
    for (double f = 1500; f < 2500; f += 0.01)
        if (double l = level(lp, f, fs); l > best) best = l, best_f = f;
    EXPECT_NEAR(found[0], best_f, 0.05);
}

TEST(BiquadDecay, TimeForTheImpulseToFallBy1e30) {
    EXPECT_EQ(Biquad::identity().decay_frames(), 0u);
    // Complex poles of radius 0.9: ceil(ln 1e30 / -ln 0.9) + 2 = 656 + 2.
    Biquad ringing{1.0, 0.0, 0.0, -2 * 0.9 * std::cos(0.3), 0.81};
    EXPECT_EQ(ringing.decay_frames(), 658u);
    Biquad single{1.0, 0.0, 0.0, -0.5, 0.0};  // one real pole at 0.5
    EXPECT_EQ(single.decay_frames(), 102u);   // ceil(69.0776/0.6931) = 100
    Biquad unstable{1.0, 0.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(unstable.decay_frames(), std::numeric_limits<std::uint64_t>::max());
}

TEST(Section, TinyStateIsFlushedToZero) {
    Section s{0, Biquad::design(band(BandType::Peak, 100, 6, 4.0), false, 48000), 0.0, 0.0};
    s.process(1.0);
    for (int i = 0; i < 200000; ++i) s.process(0.0);
    EXPECT_EQ(s.s1, 0.0);
    EXPECT_EQ(s.s2, 0.0);
}

// The peak is the highest level `curve_db` gives at `peak_frequencies`, to the bit, for
// bands on every channel and on one, with either design, at more rates than any store
// plays at and at rates that are no rate at all; and for the shapes that strain a search
// that looks at the power before the level: a notch on a probe, narrow boosts at the
// lowest probes, presets that only cut (a long flat top), no change at all, steep
// cascades whose products leave the range of a double, and the most bands a preset holds.
TEST(PresetResponse, ThePeakIsTheCurvesHighestLevelAtTheProbeFrequencies) {
    Preset every{-2.0, {band(BandType::Peak, 1000, 6, 1.0), band(BandType::LowShelf, 80, 4, 0.7),
                        band(BandType::Peak, 12345.6, -3, 3.0), band(BandType::HighShelf, 9000, 2.5, 0.7)}};
    Preset one_side = every;
    one_side.bands[0].channels = std::vector<std::size_t>{1};
    const Preset notch{0.0, {band(BandType::Notch, 1000, 0, 4.0), band(BandType::Peak, 1100, 3, 8.0)}};
    const Preset narrow_low{0.0, {band(BandType::Peak, 20, 12, 40.0), band(BandType::Peak, 20.3, 11.9, 60.0),
                                  band(BandType::Peak, 21, -6, 30.0)}};
    const Preset cuts{3.0, {band(BandType::Peak, 200, -6, 1.0), band(BandType::Peak, 3000, -4, 2.0),
                            band(BandType::LowShelf, 60, -3, 0.7)}};
    const Preset unchanged{0.0, {band(BandType::Peak, 500, 0, 1.0), band(BandType::Peak, 5000, 0, 2.0)}};
    Preset steep{0.0, {band(BandType::Peak, 400, 9, 2.0)}};
    for (int i = 0; i < 40; ++i) steep.bands.push_back(band(BandType::HighPass, 2000, 0, 0.707));
    Preset most{0.0, {}};
    for (std::size_t i = 0; i < kMaxBands; ++i)
        most.bands.push_back(band(BandType::Peak, 20.0 * std::pow(1000.0, i / 99.0), i % 2 == 0 ? 0.7 : -0.4, 2.0));
    std::vector<double> rates;
    for (int i = 0; i < 20; ++i) rates.push_back(44100.0 + 1000.0 * i);
    for (double odd : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) rates.push_back(odd);
    const std::pair<const char*, const Preset*> shapes[] = {
        {"every", &every}, {"one side", &one_side}, {"notch", &notch}, {"narrow low", &narrow_low},
        {"cuts", &cuts},   {"unchanged", &unchanged}, {"steep", &steep}, {"most bands", &most}};
    for (const auto& [name, p] : shapes)
        for (bool matched : {false, true})
            for (double fs : rates) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(fs) + (matched ? " matched" : " plain"));
                double highest = -std::numeric_limits<double>::infinity();
                const std::vector<double> freqs = p->peak_frequencies();
                for (std::size_t c = 0; c < 2; ++c)
                    for (double level : p->curve_db(c, freqs, matched, fs))
                        if (!std::isnan(level)) highest = std::max(highest, level);
                const double peak = p->peak_db(2, matched, fs);
                if (std::isinf(highest) && std::isinf(peak)) continue;
                EXPECT_EQ(peak, highest - p->global);
            }
}

// The same for the presets stores fill up with, drawn at random: a few bells, ten
// graphic sliders' worth of wide bells, every kind of band at any quality, the narrow
// boosts whose top lies between two probes, two such boosts of nearly one height far
// apart; and presets whose top is a long flat stretch, where probes far apart come
// within a hair of each other.
TEST(PresetResponse, RandomPresetsPeakAtTheCurvesHighestLevel) {
    std::mt19937 random(20261231);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    auto log_between = [&](double lo, double hi) { return lo * std::pow(hi / lo, unit(random)); };
    const BandType kinds[] = {BandType::Peak,  BandType::LowPass,  BandType::HighPass, BandType::BandPass,
                              BandType::Notch, BandType::LowShelf, BandType::HighShelf};
    std::vector<std::pair<std::string, Preset>> presets;
    for (int n = 0; n < 300; ++n) {
        Preset bells, graphic, any, narrow, twins, flat_top;
        for (int b = 0; b < 3 + n % 3; ++b)
            bells.bands.push_back(band(BandType::Peak, std::round(log_between(40, 12000)),
                                       std::round(between(-8, 8) * 10) / 10, 1.41));
        for (double centre : {32.0, 64.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0})
            graphic.bands.push_back(band(BandType::Peak, centre, between(-12, 12), std::nullopt, 1.5));
        for (int b = 0; b < 1 + n % 8; ++b)
            any.bands.push_back(band(kinds[static_cast<std::size_t>(n + b) % std::size(kinds)], log_between(10, 24000),
                                     between(-24, 24), log_between(0.1, 40)));
        narrow.bands.push_back(band(BandType::Peak, log_between(20, 20000), between(0.5, 20), log_between(10, 40)));
        narrow.bands.push_back(band(BandType::Peak, log_between(20, 20000), between(-6, 6), log_between(0.3, 4)));
        // Two narrow boosts of nearly one height an octave or more apart: which holds the
        // top depends on where each falls between the probes.
        const double twin = log_between(20, 5000), height = between(3, 12);
        twins.bands.push_back(band(BandType::Peak, twin, height, log_between(8, 40)));
        twins.bands.push_back(
            band(BandType::Peak, twin * log_between(2, 4), height + between(-0.3, 0.3), log_between(8, 40)));
        flat_top.bands.push_back(band(BandType::LowShelf, log_between(30, 300), -between(0.0, 1e-6), 0.7));
        flat_top.bands.push_back(band(BandType::HighShelf, log_between(3000, 15000), -between(0.0, 1e-6), 0.7));
        const std::pair<const char*, Preset*> drawn[] = {{"bells", &bells},   {"graphic", &graphic},
                                                         {"any", &any},       {"narrow", &narrow},
                                                         {"twins", &twins},   {"flat top", &flat_top}};
        for (const auto& [name, p] : drawn) presets.emplace_back(name + std::string(" ") + std::to_string(n), *p);
    }
    for (const auto& [name, p] : presets)
        for (bool matched : {false, true})
            for (double fs : {44100.0, 48000.0, 96000.0}) {
                SCOPED_TRACE(name + " at " + std::to_string(fs) + (matched ? " matched" : " plain"));
                double highest = -std::numeric_limits<double>::infinity();
                for (double level : p.curve_db(0, p.peak_frequencies(), matched, fs))
                    if (!std::isnan(level)) highest = std::max(highest, level);
                ASSERT_EQ(p.peak_db(2, matched, fs), highest);
            }
}

TEST(PresetResponse, CurveAndPeak) {
    Preset p{-3.0, {band(BandType::Peak, 1000, 6, 1.0), band(BandType::Peak, 8000, -4, 2.0)}};
    const double freqs[] = {1000.0, 8000.0};
    auto curve = p.curve_db(0, freqs, false, 48000);
    ASSERT_EQ(curve.size(), 2u);
    Biquad a = Biquad::design(p.bands[0], false, 48000), b = Biquad::design(p.bands[1], false, 48000);
    EXPECT_NEAR(curve[0], -3.0 + level(a, 1000, 48000) + level(b, 1000, 48000), 1e-9);
    EXPECT_NEAR(p.peak_db(2, false, 48000), level(a, 1000, 48000) + level(b, 1000, 48000), 1e-9);
    EXPECT_EQ(p.peak_db(0, false, 48000), -std::numeric_limits<double>::infinity());

    // Bands on one channel only: the other channel is flat.
    p.bands[0].channels = std::vector<std::size_t>{1};
    p.bands[1].channels = std::vector<std::size_t>{};
    EXPECT_EQ(p.curve_db(0, freqs, false, 48000), (std::vector<double>{-3.0, -3.0}));
    EXPECT_NEAR(p.curve_db(1, freqs, false, 48000)[0], 3.0, 1e-3);
    ASSERT_EQ(p.bands_for(1).size(), 1u);
    EXPECT_EQ(p.bands_for(1)[0].index, 0u);

    for (Band& x : p.bands) x.bypass = true;
    EXPECT_EQ(p.curve_db(1, freqs, true, 48000), (std::vector<double>{-3.0, -3.0}));
    EXPECT_EQ(p.peak_db(2, false, 48000), 0.0);
}

TEST(PresetResponse, ProbeFrequencies) {
    Preset p{0.0, {band(BandType::Peak, 5, 0, 1.0), band(BandType::HighShelf, 30000, 3, 1.0),
                   band(BandType::LowPass, 3000, 0, 3.0)}};
    auto peaks = p.peak_frequencies();
    ASSERT_EQ(peaks.size(), 1004u);
    EXPECT_DOUBLE_EQ(peaks[0], 20.0);
    EXPECT_NEAR(peaks[1000], 20000.0, 1e-9);
    EXPECT_EQ(peaks[1001], 20.0);
    EXPECT_EQ(peaks[1002], 20000.0);

    auto safety = p.safety_frequencies(false, 44100);
    EXPECT_EQ(safety.back(), 22050.0);
    double high = 0;
    for (std::size_t i = 0; i + 1 < safety.size(); ++i) {
        EXPECT_LE(safety[i], 0.499 * 44100) << i;
        high = std::max(high, safety[i]);
    }
    EXPECT_NEAR(high, 22005.9, 0.05);
    // The resonant low-pass contributes its maximum, found by a scan.
    bool near_resonance = false;
    for (double f : safety) near_resonance |= f > 2800 && f < 3000;
    EXPECT_TRUE(near_resonance);
}

TEST(PresetResponse, ProbeFrequenciesAtAnUnusableRateStayFinite) {
    // A rate of zero, below zero or NaN leaves no room above 20 kHz: the list must
    // still come back, short, instead of sweeping an undefined number of points.
    Preset p{0.0, {band(BandType::Peak, 1000, 6, 1.0)}};
    for (double fs : {0.0, -48000.0, std::nan("")}) {
        auto safety = p.safety_frequencies(false, fs);
        EXPECT_LE(safety.size(), 2000u) << fs;
    }
}

}  // namespace biquad_test
}  // namespace
}  // namespace korvel::eq
