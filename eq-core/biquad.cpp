/*
 * Designs second-order filter sections from bands and measures them. A design starts from the
 * cookbook section; when matching is asked for, a second candidate is fitted to the analogue
 * prototype's magnitude, and the one with the smaller worst deviation wins. The prototype formulas
 * therefore serve both as the goal of the fit and as the yardstick for the choice. Further
 * functions work on finished coefficients: levels of a section or cascade, decay times from the
 * pole radius, and the frequencies of peaks and dips. Nothing here keeps state between calls.
 */
#include "eq-core/biquad.h"

#include <algorithm>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "base/saturate.h"
#include "eq-core/cookbook_terms.h"

namespace korvel::eq {
namespace {

constexpr double kPi = std::numbers::pi;
// Bounds the comparison where a response reaches zero, as in the middle of a notch: two levels of
// minus infinity would otherwise differ by NaN.
constexpr double kLevelFloorDb = -120.0;

double sq(double x) noexcept { return x * x; }

// The analogue quality: q when present, else derived from the bandwidth.
double analog_q(const Band& band) noexcept { return band.q ? *band.q : bandwidth_to_q(band.bandwidth); }

// Divides through by a0, because Biquad assumes a leading denominator coefficient of 1.
Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Squared magnitude of the prototype as numerator and denominator at Omega = f/f0.
void prototype_power(BandType type, double omega, double a, double qa, double& n, double& d) noexcept {
    const double o2 = omega * omega;
    const double base = sq(1.0 - o2) + sq(omega / qa);
    switch (type) {
    // At omega = 1 the ratio n/d comes to a^4. With a = 10^(gain/40) that is 10^(gain/10), the
    // full gain in dB.
    case BandType::Peak:
        n = sq(1.0 - o2) + sq(a * omega / qa);
        d = sq(1.0 - o2) + sq(omega / (a * qa));
        return;
    case BandType::LowPass: n = 1.0; d = base; return;
    case BandType::HighPass: n = o2 * o2; d = base; return;
    case BandType::BandPass: n = sq(omega / qa); d = base; return;
    case BandType::Notch: n = sq(1.0 - o2); d = base; return;
    // The ratio is a^4, the full gain, at omega = 0 and tends to 1 far above the corner; the high
    // shelf mirrors this.
    case BandType::LowShelf:
        n = a * a * (sq(a - o2) + a * o2 / (qa * qa));
        d = sq(1.0 - a * o2) + a * o2 / (qa * qa);
        return;
    case BandType::HighShelf:
        n = a * a * (sq(1.0 - a * o2) + a * o2 / (qa * qa));
        d = sq(a - o2) + a * o2 / (qa * qa);
        return;
    }
    n = d = 1.0;
}

double floored(double level_db) noexcept {
    // Must come before std::max, which would return a NaN given as its first argument.
    if (std::isnan(level_db)) return kLevelFloorDb;
    return std::max(level_db, kLevelFloorDb);
}

// The magnitude-matched section, or nothing when the computation gives up.
// The amplitude of a peak's or a shelf's boost, G (below 1 for a high shelf), and
// whether the band's cut is made as the boost's inverse.
std::pair<double, bool> boost_of(const Band& band) noexcept {
    // A peak of -12 dB gives G = 1.995 and true: the +12 dB peak is designed, then inverted. The
    // high shelf runs the other way: its cut is designed directly with G below 1, and its boost is
    // the inverse. A gain of 0 gives G = 1 and no inversion.
    const double g = band.gain;
    switch (band.type) {
    case BandType::Peak:
    case BandType::LowShelf: return {std::pow(10.0, std::fabs(g) / 40.0), g < 0};
    case BandType::HighShelf: return {std::pow(10.0, -std::fabs(g) / 40.0), g > 0};
    default: return {1.0, false};
    }
}

// The analog response the matched section meets: its squared magnitude at DC (`h0`) and
// at Nyquist (`hpi`), and the ratio `r` of its squared magnitude's curvature at f0,
// for a band of amplitude G and analog Q, `on` being Nyquist over f0.
struct Targets {
    double h0 = 1.0;
    double hpi = 1.0;
    double r = 1.0;
};

// Each entry is the prototype's power ratio at omega = 0, at omega = on and at omega = 1, so these
// formulas must change together with prototype_power. The third value, r, is used by
// matched_section as the squared magnitude wanted at f0; for a low-pass that is Q squared.
Targets matched_targets(BandType type, double G, double q, double on) noexcept {
    const double on2 = on * on;
    const double q2 = q * q;
    switch (type) {
    case BandType::Peak:
        return {1.0, (sq(1.0 - on2) + sq(G * on / q)) / (sq(1.0 - on2) + sq(on / (G * q))), sq(G * G)};
    case BandType::LowPass: return {1.0, 1.0 / (sq(1.0 - on2) + sq(on / q)), q2};
    case BandType::BandPass: return {0.0, sq(on / q) / (sq(1.0 - on2) + sq(on / q)), 1.0};
    case BandType::Notch: return {1.0, sq(1.0 - on2) / (sq(1.0 - on2) + sq(on / q)), 0.0};
    case BandType::LowShelf:
        return {sq(G * G), G * G * (sq(G - on2) + G * on2 / q2) / (sq(1.0 - G * on2) + G * on2 / q2),
                G * G * (sq(G - 1.0) + G / q2) / (sq(1.0 - G) + G / q2)};
    case BandType::HighShelf:
        return {1.0, G * G * (sq(1.0 - G * on2) + G * on2 / q2) / (sq(G - on2) + G * on2 / q2),
                G * G * (sq(1.0 - G) + G / q2) / (sq(G - 1.0) + G / q2)};
    // matched_section builds the high-pass without targets, so the default result is not used for
    // it.
    case BandType::HighPass: break;
    }
    return {};
}

// Whether every coefficient is finite and the poles lie inside the unit circle.
bool stable_section(const Biquad& b) noexcept {
    const bool finite = std::isfinite(b.b0) && std::isfinite(b.b1) && std::isfinite(b.b2) && std::isfinite(b.a1) &&
                        std::isfinite(b.a2);
    // The stability triangle of a second-order denominator. A double pole at 0.9 has a1 = -1.8 and
    // a2 = 0.81, and passes since 1.81 > 1.8.
    return finite && std::fabs(b.a2) < 1.0 && 1.0 + b.a2 > std::fabs(b.a1);
}

std::optional<Biquad> matched_section(const Band& band, double fs) noexcept {
    const double w0 = 2.0 * kPi * band.frequency / fs;
    const double q = analog_q(band);
    const auto [G, invert] = boost_of(band);

    // Frequency of the poles, which for shelves is not the corner. G is at least 1 for a low shelf
    // and at most 1 for a high shelf, so both put wc at or below w0.
    double wc = w0;
    if (band.type == BandType::LowShelf) wc = w0 / std::sqrt(G);
    if (band.type == BandType::HighShelf) wc = w0 * std::sqrt(G);
    const double qp = band.type == BandType::Peak ? G * q : q;
    // Written as a negation so that NaN is refused too; design then falls back to the cookbook
    // section.
    if (!(wc < kPi)) return std::nullopt;

    const double zeta = 1.0 / (2.0 * qp);
    double a1;
    // Maps the analogue poles to z = exp(s). Up to a damping of 1 they are a complex pair, hence
    // cos; beyond it they are two real poles, hence cosh. Both branches agree at exactly 1.
    if (zeta <= 1.0)
        a1 = -2.0 * std::exp(-zeta * wc) * std::cos(wc * std::sqrt(1.0 - zeta * zeta));
    else
        a1 = -2.0 * std::exp(-zeta * wc) * std::cosh(wc * std::sqrt(zeta * zeta - 1.0));
    const double a2 = std::exp(-2.0 * zeta * wc);

    // A0 and A1 are the denominator's squared magnitude at DC and at Nyquist. With the phi
    // weights, A0 phi0 + A1 phi1 + A2 phi2 gives it at any frequency, so S is its value at w0.
    const double A0 = sq(1.0 + a1 + a2);
    const double A1 = sq(1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double phi1 = sq(std::sin(w0 / 2.0));
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;
    const double S = A0 * phi0 + A1 * phi1 + A2 * phi2;

    Biquad out;
    out.a1 = a1;
    out.a2 = a2;
    if (band.type == BandType::HighPass) {
        // The numerator b0 (1 - z^-1)^2 is zero at DC and has magnitude 4 b0 phi1 at w0. Dividing
        // by sqrt(S) leaves exactly q there, as in the prototype.
        out.b0 = q * std::sqrt(S) / (4.0 * phi1);
        out.b1 = -2.0 * out.b0;
        out.b2 = out.b0;
    } else {
        const Targets t = matched_targets(band.type, G, q, kPi / w0);
        const double B0 = A0 * t.h0;
        const double B1 = A1 * t.hpi;
        // Solves for the numerator term that makes the squared magnitude at w0 equal r, with DC
        // and Nyquist already fixed by B0 and B1.
        const double B2 = (t.r * S - B0 * phi0 - B1 * phi1) / phi2;
        // Turns the squared terms back into coefficients: b0 + b1 + b2 = sqrt(B0), b0 - b1 + b2 =
        // sqrt(B1) and -4 b0 b2 = B2. W is thus b0 + b2, and b0 is the larger root of a quadratic
        // that has no real solution when disc is negative.
        const double W = (std::sqrt(B0) + std::sqrt(B1)) / 2.0;
        const double disc = W * W + B2;
        if (!(disc >= 0.0)) return std::nullopt;
        out.b0 = (W + std::sqrt(disc)) / 2.0;
        out.b1 = (std::sqrt(B0) - std::sqrt(B1)) / 2.0;
        out.b2 = -B2 / (4.0 * out.b0);
    }

    // Swaps numerator and denominator and rescales so the new leading denominator term is 1. The
    // old zeros become poles, which is why the stability test has to follow this step.
    if (invert) {
        const Biquad s = out;
        out = Biquad{1.0 / s.b0, s.a1 / s.b0, s.a2 / s.b0, s.b1 / s.b0, s.b2 / s.b0};
    }
    if (!stable_section(out)) return std::nullopt;
    return out;
}

}  // namespace

Biquad Biquad::apple(const Band& band, double fs) noexcept {
    const double A = CookbookTerms::amplitude(band.gain);
    const CookbookTerms terms = CookbookTerms::of(band, fs);
    const double cs = terms.cs, alpha = terms.alpha;
    const double root = 2.0 * std::sqrt(A) * alpha;
    switch (band.type) {
    case BandType::Peak: return terms.peak(A);
    // Numerator and denominator both sum to 2 (1 - cs), so the level at DC is 0 dB.
    case BandType::LowPass:
        return normalised((1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
    case BandType::HighPass:
        return normalised((1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
    case BandType::BandPass:
        return normalised(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
    case BandType::Notch:
        return normalised(1.0, -2.0 * cs, 1.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
    case BandType::LowShelf:
        return normalised(A * ((A + 1.0) - (A - 1.0) * cs + root), 2.0 * A * ((A - 1.0) - (A + 1.0) * cs),
                          A * ((A + 1.0) - (A - 1.0) * cs - root), (A + 1.0) + (A - 1.0) * cs + root,
                          -2.0 * ((A - 1.0) + (A + 1.0) * cs), (A + 1.0) + (A - 1.0) * cs - root);
    case BandType::HighShelf:
        return normalised(A * ((A + 1.0) + (A - 1.0) * cs + root), -2.0 * A * ((A - 1.0) + (A + 1.0) * cs),
                          A * ((A + 1.0) + (A - 1.0) * cs - root), (A + 1.0) - (A - 1.0) * cs + root,
                          2.0 * ((A - 1.0) - (A + 1.0) * cs), (A + 1.0) - (A - 1.0) * cs - root);
    }
    // Reached just for a type value that names no enumerator.
    return identity();
}

Biquad Biquad::design(const Band& band, bool matched, double fs) noexcept {
    if (band.bypass) return identity();
    // At 48000 Hz the limit is 23520 Hz.
    if (band.frequency >= 0.49 * fs) return identity();
    const Biquad cookbook = apple(band, fs);
    if (!matched) return cookbook;
    const auto candidate = matched_section(band, fs);
    if (!candidate) return cookbook;
    // A tie keeps the cookbook section.
    return analog_error(cookbook, band, fs) > analog_error(*candidate, band, fs) ? *candidate : cookbook;
}

double prototype_db(const Band& band, double f) noexcept {
    double n = 1.0, d = 1.0;
    prototype_power(band.type, f / band.frequency, std::pow(10.0, band.gain / 40.0), analog_q(band), n, d);
    return 10.0 * std::log10(n / d);
}

double Biquad::analog_error(const Biquad& biquad, const Band& band, double fs) noexcept {
    double worst = 0.0;
    // Ratio of the highest to the lowest test frequency. At 48000 Hz it is 21600 / 20 = 1080, so
    // the 48 points run from 20 to 21600 Hz, each about 16 % above the last.
    const double top = 0.45 * fs / 20.0;
    for (int k = 0; k < 48; ++k) {
        const double f = 20.0 * std::pow(top, k / 47.0);
        const double digital = floored(biquad.level_db(2.0 * kPi * f / fs));
        const double analogue = floored(prototype_db(band, f));
        const double diff = std::fabs(digital - analogue);
        // Two levels of plus infinity still differ by NaN; such a point is left out.
        if (!std::isnan(diff)) worst = std::max(worst, diff);
    }
    return worst;
}

double Biquad::level_db(const Phasor& p) const noexcept {
    // The sines enter with a positive sign although z^-1 has a negative one. This conjugates
    // numerator and denominator alike and leaves the magnitudes unchanged.
    const double c1 = p.c1, c2 = p.c2, s1 = p.s1, s2 = p.s2;
    const double re_n = b0 + b1 * c1 + b2 * c2;
    const double im_n = b1 * s1 + b2 * s2;
    const double re_d = 1.0 + a1 * c1 + a2 * c2;
    const double im_d = a1 * s1 + a2 * s2;
    return 10.0 * std::log10((re_n * re_n + im_n * im_n) / (re_d * re_d + im_d * im_d));
}

double response_db(std::span<const Biquad> sections, double f, double fs) noexcept {
    const Biquad::Phasor p = Biquad::Phasor::at(2.0 * kPi * f / fs);
    // Levels in dB add where sections multiply, so an empty cascade gives 0 dB.
    double sum = 0.0;
    for (const Biquad& s : sections) sum += s.level_db(p);
    return sum;
}

namespace {

// Frames for the impulse response of the section to fall by e^`ln_fall`, plus the two
// state values, from its largest pole radius.
std::uint64_t frames_to_fall(const Biquad& s, double ln_fall) noexcept {
    constexpr auto kUnbounded = std::numeric_limits<std::uint64_t>::max();
    // Discriminant of z^2 + a1 z + a2. If it is negative the poles are a conjugate pair, whose
    // common radius is sqrt(a2).
    const double d = s.a1 * s.a1 - 4.0 * s.a2;
    double r;
    if (d >= 0.0) {
        const double root = std::sqrt(d);
        r = std::max(std::fabs((-s.a1 - root) / 2.0), std::fabs((root - s.a1) / 2.0));
    } else {
        r = std::sqrt(std::fabs(s.a2));
    }
    // Both poles at zero, as in the identity, leave no recursive tail. Returning here also avoids
    // the logarithm of 0.
    if (r == 0.0) return 0;
    if (!std::isfinite(r) || r >= 1.0) return kUnbounded;
    // The response shrinks by r each frame. For r = 0.99 and a fall of 6.9078, that is 6.9078 /
    // 0.01005 = 687.3, rounded up to 688, plus 2 = 690 frames.
    const std::uint64_t frames = saturate<std::uint64_t>(std::ceil(-ln_fall / std::log(r)));
    // Keeps the sum from wrapping when the count is already near the maximum.
    return frames > kUnbounded - 2 ? kUnbounded : frames + 2;
}

}  // namespace

// The argument is ln(1e30); settle_frames passes ln(1e3).
std::uint64_t Biquad::decay_frames() const noexcept { return frames_to_fall(*this, 69.07755278982137); }

std::uint64_t Biquad::settle_frames() const noexcept { return frames_to_fall(*this, 6.907755278982137); }

// Writes the squared magnitude as a ratio of two quadratics in p = sin^2(w/2), with Sb and Sa as
// their values at p = 0. Its derivative vanishes where l p^2 + m p + n = 0, so each root between 0
// and 1 is a peak or dip.
std::vector<double> Biquad::extrema(const Biquad& c, double fs) {
    const double Sb = sq(c.b0 + c.b1 + c.b2);
    const double h = -4.0 * (c.b0 * c.b1 + 4.0 * c.b0 * c.b2 + c.b1 * c.b2);
    const double Sa = sq(1.0 + c.a1 + c.a2);
    const double g = -4.0 * (c.a1 + 4.0 * c.a2 + c.a1 * c.a2);
    const double l = 16.0 * (c.b0 * c.b2 * g - c.a2 * h);
    const double m = 32.0 * (c.b0 * c.b2 * Sa - c.a2 * Sb);
    const double n = Sa * h - g * Sb;

    double roots[2];
    int count = 0;
    if (l != 0.0 || std::isnan(l)) {
        // No real root means the response has no turning point between DC and Nyquist.
        if (4.0 * l * n > m * m) return {};
        const double sign = std::isnan(m) ? m : (m < 0.0 ? -1.0 : 1.0);
        // Giving the square root the sign of m adds two terms of like sign, which avoids
        // cancellation. The second root then follows from the product of the roots, n / l.
        const double t = -(m + sign * std::sqrt(m * m - 4.0 * l * n)) / 2.0;
        roots[count++] = t / l;
        roots[count++] = n / t;
    } else {
        // The equation is linear here. For the identity m and n are 0 as well, and the resulting
        // NaN fails the range test below.
        roots[count++] = -n / m;
    }
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        const double p = roots[i];
        // The strict bounds drop DC, Nyquist and NaN. Going back from p to Hz, p = 0.5 gives fs /
        // 4. The results follow root order, not rising frequency.
        if (p > 0.0 && p < 1.0) out.push_back(fs * std::asin(std::sqrt(p)) / kPi);
    }
    return out;
}

}  // namespace korvel::eq
