#include "eq-core/power_screen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace korvel::eq {

namespace {

// Every partial product stays between 1e-250 and 1e150 when the final ones stay above
// kFinalLowest and the sections' largest factors together under kFactorsHighest: no
// product then underflows, overflows or loses digits, and each quotient is a normal
// number. Presets of ordinary bells stay well within; others are worked out whole.
constexpr double kFinalLowest = 1e-100;
constexpr double kFactorsHighest = 1e150;
// Probes worked out together, and at the end of a range, the fewer left.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kTail = 4;

}  // namespace

void PhasorRows::push_back(const Biquad::Phasor& p) {
    c1.push_back(p.c1);
    c2.push_back(p.c2);
    s1.push_back(p.s1);
    s2.push_back(p.s2);
}

namespace {

// Whether the sections' largest factors keep every partial product in range.
bool growth_in_range(const std::vector<Biquad>& sections) noexcept {
    // The most any partial product can grow: each section's squared magnitudes are at
    // most the square of its coefficients' absolute sum.
    double num_growth = 1.0, den_growth = 1.0;
    for (const Biquad& s : sections) {
        const double b_sum = std::fabs(s.b0) + std::fabs(s.b1) + std::fabs(s.b2);
        const double a_sum = 1.0 + std::fabs(s.a1) + std::fabs(s.a2);
        num_growth *= std::max(1.0, b_sum * b_sum);
        den_growth *= std::max(1.0, a_sum * a_sum);
    }
    // A NaN fails every comparison.
    return num_growth <= kFactorsHighest && den_growth <= kFactorsHighest;
}

// The power ratios of the `count` (at most Block) probes from `start` into `power`, and
// the least partial product met. The block's products are held in registers while every
// section multiplies in, in the sections' order: the same products, with the probes'
// rows read once rather than once per section.
template <std::size_t Block>
[[gnu::always_inline]] inline double screen_block(const std::vector<Biquad>& sections, const PhasorRows& probes,
                                                  std::size_t start, std::size_t count, std::vector<double>& power) {
    const double* c1 = probes.c1.data();
    const double* c2 = probes.c2.data();
    const double* s1 = probes.s1.data();
    const double* s2 = probes.s2.data();
    double nu[Block], de[Block], pc1[Block], pc2[Block], ps1[Block], ps2[Block];
    for (std::size_t i = 0; i < Block; ++i) {
        // Past the end, a probe at w = 0 keeps the arithmetic ordinary; it is dropped.
        const std::size_t at = i < count ? start + i : start;
        pc1[i] = c1[at];
        pc2[i] = c2[at];
        ps1[i] = s1[at];
        ps2[i] = s2[at];
        nu[i] = 1.0;
        de[i] = 1.0;
    }
    for (const Biquad& s : sections) {
        const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
        for (std::size_t i = 0; i < Block; ++i) {
            const double re_n = b0 + b1 * pc1[i] + b2 * pc2[i];
            const double im_n = b1 * ps1[i] + b2 * ps2[i];
            const double re_d = 1.0 + a1 * pc1[i] + a2 * pc2[i];
            const double im_d = a1 * ps1[i] + a2 * ps2[i];
            nu[i] *= re_n * re_n + im_n * im_n;
            de[i] *= re_d * re_d + im_d * im_d;
        }
    }
    double lowest = 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        lowest = std::min(lowest, std::min(nu[i], de[i]));
        power[start + i] = nu[i] / de[i];
    }
    return lowest;
}

// The power ratios of probes [from, to) into `power`, and the least partial product
// met. Four probes to a register where the processor has them; no fused multiply-add,
// so every product is the same to the bit whichever form runs, and whichever probes
// are worked out together. Whole blocks first, then the rest a register at a time: a
// preset's ten centres would otherwise pay for sixteen.
__attribute__((target_clones("avx2", "default"))) double screen_range(const std::vector<Biquad>& sections,
                                                                       const PhasorRows& probes, std::size_t from,
                                                                       std::size_t to, std::vector<double>& power) {
    double lowest = 1.0;
    std::size_t start = from;
    for (; to - start >= kBlock; start += kBlock)
        lowest = std::min(lowest, screen_block<kBlock>(sections, probes, start, kBlock, power));
    for (; start < to; start += kTail)
        lowest = std::min(lowest, screen_block<kTail>(sections, probes, start, std::min(kTail, to - start), power));
    return lowest;
}

// A quadratic k0 + k1 x + k2 x^2 in x = cos w, with how far the screen's own products
// at a probe may stray from it (their rounding and that of the probe's phasor, many
// times over).
struct Quadratic {
    double k0, k1, k2, slack;
    double vertex;  // where the slope is zero; NaN for a straight line

    Quadratic(double c0, double c1, double c2, double err) noexcept
        : k0(c0),
          k1(c1),
          k2(c2),
          slack(err),
          vertex(c2 != 0.0 ? -c1 / (2.0 * c2) : std::numeric_limits<double>::quiet_NaN()) {}

    double at(double x) const noexcept { return k0 + (k1 + k2 * x) * x; }

    // The squared magnitude |c0 + c1 z^-1 + c2 z^-2|^2 on the unit circle:
    // (c0 - c2)^2 + c1^2 + 2 c1 (c0 + c2) x + 4 c0 c2 x^2.
    static Quadratic magnitude(double c0, double c1, double c2) noexcept {
        const double sum = std::fabs(c0) + std::fabs(c1) + std::fabs(c2);
        return {(c0 - c2) * (c0 - c2) + c1 * c1, 2.0 * c1 * (c0 + c2), 4.0 * c0 * c2, 1e-12 * sum * sum};
    }

    // At least the greatest value over [lo, hi], its slack included.
    double greatest(double lo, double hi) const noexcept {
        double top = std::max(at(lo), at(hi));
        if (k2 < 0.0 && vertex > lo && vertex < hi) top = std::max(top, at(vertex));
        return top + slack;
    }
    // At most the least value over [lo, hi], its slack taken off.
    double least(double lo, double hi) const noexcept {
        double bottom = std::min(at(lo), at(hi));
        if (k2 > 0.0 && vertex > lo && vertex < hi) bottom = std::min(bottom, at(vertex));
        return bottom - slack;
    }
};

// One section's power ratio num / den as a function of x = cos w, and where its slope
// is zero (worked out once for every run).
struct SectionRatio {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

    Quadratic num, den;
    double turn1 = kNone, turn2 = kNone;  // where (num' den - num den')(x) = 0

    explicit SectionRatio(const Biquad& s) noexcept
        : num(Quadratic::magnitude(s.b0, s.b1, s.b2)), den(Quadratic::magnitude(1.0, s.a1, s.a2)) {
        // The slope's numerator a + b x + c x^2 (its cubic terms cancel).
        const double a = num.k1 * den.k0 - num.k0 * den.k1;
        const double b = 2.0 * (num.k2 * den.k0 - num.k0 * den.k2);
        const double c = num.k2 * den.k1 - num.k1 * den.k2;
        if (c == 0.0) {
            if (b != 0.0) turn1 = -a / b;
        } else if (const double disc = b * b - 4.0 * a * c; disc >= 0.0) {
            const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
            turn1 = q / c;
            if (q != 0.0) turn2 = a / q;
        }
    }
};

// Four doubles to a register where the processor has them; the comparisons give masks.
// The helpers are always inlined into the loop of each processor's form, so how a
// register is passed never matters.
using Four = double __attribute__((vector_size(32)));
using FourMask = long long __attribute__((vector_size(32)));

// (GCC warns of that at the end of the file, so the warning is off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"
// A scalar added to a vector is broadcast. Built from braces instead, the AVX2 form spills
// each one through a register-to-register vmovq, an encoding valgrind cannot decode, and
// the cost bench profiles korveld under valgrind. (x + 0 only turns -0 into +0, which no
// comparison or product here can tell apart.)
[[gnu::always_inline]] inline Four four(double x) noexcept { return Four{} + x; }
[[gnu::always_inline]] inline Four at(const Quadratic& q, Four x) noexcept { return q.k0 + (q.k1 + q.k2 * x) * x; }
[[gnu::always_inline]] inline Four greater(Four a, Four b) noexcept { return a > b ? a : b; }
[[gnu::always_inline]] inline Four lesser(Four a, Four b) noexcept { return a < b ? a : b; }
[[gnu::always_inline]] inline FourMask within(double x, Four lo, Four hi) noexcept {
    return (four(x) > lo) & (four(x) < hi);
}

// Multiplies into `bound`, four runs at a time, a ratio that no probe of the run exceeds
// for this section: the ratio's highest value where it can lie (at an end of the run's
// span of cosines, or where its slope is zero), then proven: num - bound * den stays
// below zero over the whole span, slacks included. A bound that fails the proof falls
// back to the largest numerator over the least denominator, and one whose denominator
// may come near zero is infinity.
__attribute__((target_clones("avx2", "default"))) void bound_section(const SectionRatio& ratio, const double* lowest,
                                                                      const double* highest, std::size_t runs,
                                                                      double* bound) {
    const Quadratic &num = ratio.num, &den = ratio.den;
    const double num_vertex = num.k2 < 0.0 ? num.vertex : SectionRatio::kNone;
    const double den_vertex = den.k2 > 0.0 ? den.vertex : SectionRatio::kNone;
    const double num_top = num.at(num_vertex), den_bottom = den.at(den_vertex);
    const double turn1 = ratio.turn1, turn2 = ratio.turn2;
    const double at_turn1 = num.at(turn1) / den.at(turn1), at_turn2 = num.at(turn2) / den.at(turn2);
    for (std::size_t r = 0; r < runs; r += 4) {
        Four lo, hi, total;
        __builtin_memcpy(&lo, lowest + r, sizeof lo);
        __builtin_memcpy(&hi, highest + r, sizeof hi);
        __builtin_memcpy(&total, bound + r, sizeof total);
        const Four num_lo = at(num, lo), num_hi = at(num, hi), den_lo = at(den, lo), den_hi = at(den, hi);
        Four below = lesser(den_lo, den_hi);
        below = within(den_vertex, lo, hi) ? lesser(below, four(den_bottom)) : below;
        below -= den.slack;
        Four above = greater(num_lo, num_hi);
        above = within(num_vertex, lo, hi) ? greater(above, four(num_top)) : above;
        above += num.slack;
        Four top = greater(num_lo / den_lo, num_hi / den_hi);
        top = within(turn1, lo, hi) ? greater(top, four(at_turn1)) : top;
        top = within(turn2, lo, hi) ? greater(top, four(at_turn2)) : top;
        // Room for the slacks where the ratio peaks, and for the rounding of the search.
        const Four tight = top * (1.0 + 1e-9) + 2.0 * (num.slack + top * den.slack) / below;
        const Four r0 = num.k0 - tight * den.k0, r1 = num.k1 - tight * den.k1, r2 = num.k2 - tight * den.k2;
        const Four rest_vertex = -r1 / (2.0 * r2);
        Four rest = greater(r0 + (r1 + r2 * lo) * lo, r0 + (r1 + r2 * hi) * hi);
        const FourMask bends = (r2 < 0.0) & (rest_vertex > lo) & (rest_vertex < hi);
        rest = bends ? greater(rest, r0 + (r1 + r2 * rest_vertex) * rest_vertex) : rest;
        rest += num.slack + tight * den.slack;
        Four one = rest <= 0.0 ? tight : above / below;
        one = below > 0.0 ? one : four(std::numeric_limits<double>::infinity());
        total *= one;
        __builtin_memcpy(bound + r, &total, sizeof total);
    }
}

// The products' own rounding, a hundred sections over.
constexpr double kProductRounding = 1.0 + 1e-10;

}  // namespace

bool screen_power(const std::vector<Biquad>& sections, const PhasorRows& probes, std::vector<double>& power) {
    if (!growth_in_range(sections)) return false;
    power.resize(probes.size());
    return screen_range(sections, probes, 0, probes.size(), power) >= kFinalLowest;
}

namespace {

// The span of each `group` of neighbouring spans, then the last again up to a whole
// register of spans.
void group_spans(const std::vector<double>& lowest, const std::vector<double>& highest, std::size_t count,
                 std::size_t group, std::vector<double>& group_lowest, std::vector<double>& group_highest) {
    for (std::size_t start = 0; start < count; start += group) {
        const std::size_t end = std::min(start + group, count);
        group_lowest.push_back(*std::min_element(lowest.begin() + static_cast<std::ptrdiff_t>(start),
                                                 lowest.begin() + static_cast<std::ptrdiff_t>(end)));
        group_highest.push_back(*std::max_element(highest.begin() + static_cast<std::ptrdiff_t>(start),
                                                  highest.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    while (group_lowest.size() % 4 != 0) {
        group_lowest.push_back(group_lowest.empty() ? 1.0 : group_lowest.back());
        group_highest.push_back(group_highest.empty() ? 1.0 : group_highest.back());
    }
}

}  // namespace

ProbeRuns::ProbeRuns(PhasorRows probes) : rows(std::move(probes)) {
    // Whole registers of runs: the last run again, its bound left unread.
    group_spans(rows.c1, rows.c1, rows.size(), kLength, lowest_c1, highest_c1);
    count_ = (rows.size() + kLength - 1) / kLength;
    group_spans(lowest_c1, highest_c1, count_, kGroup, group_lowest_c1, group_highest_c1);
}

namespace {

// The runs of a search worked out so far: each run whose bound is not below the floor
// (kRunMargin under the highest power found, or under `known` when that is higher) is
// screened, and raises the floor.
struct RunsWorkedOut {
    const std::vector<Biquad>& sections;
    const ProbeRuns& probes;
    std::vector<double>& power;
    std::vector<std::size_t>& worked;
    double floor;
    double lowest = 1.0;  // the least partial product met

    RunsWorkedOut(const std::vector<Biquad>& s, const ProbeRuns& p, double known, std::vector<double>& into,
                  std::vector<std::size_t>& list)
        : sections(s), probes(p), power(into), worked(list), floor(known * (1.0 - kRunMargin)) {}

    void unless_below(std::size_t run, double bound) {
        // A NaN bound fails the comparison and the run is worked out.
        if (bound < floor) return;
        const std::size_t from = probes.first(run), to = probes.end(run);
        lowest = std::min(lowest, screen_range(sections, probes.rows, from, to, power));
        for (std::size_t i = from; i < to; ++i) floor = std::max(floor, power[i] * (1.0 - kRunMargin));
        worked.push_back(run);
    }
};

}  // namespace

bool screen_power_near_top(const std::vector<Biquad>& sections, const ProbeRuns& probes, double known,
                           std::vector<double>& power, std::vector<std::size_t>& worked) {
    worked.clear();
    if (!growth_in_range(sections)) return false;
    power.resize(probes.rows.size());
    // Kept per thread: a store's start screens a thousand presets in a row.
    thread_local std::vector<SectionRatio> ratios;
    thread_local std::vector<double> group_bound, bound;
    ratios.clear();
    for (const Biquad& s : sections) ratios.emplace_back(s);
    // Each group's bound first: most of a preset's grid lies well below its top, and
    // a group bounded below the floor needs no bound of its own runs.
    const std::size_t padded_groups = probes.group_lowest_c1.size();
    group_bound.assign(padded_groups, kProductRounding);
    for (const SectionRatio& ratio : ratios)
        bound_section(ratio, probes.group_lowest_c1.data(), probes.group_highest_c1.data(), padded_groups,
                      group_bound.data());
    static_assert(ProbeRuns::kGroup == 4, "a group's runs are bounded as one register");
    bound.assign(probes.lowest_c1.size(), kProductRounding);
    RunsWorkedOut out(sections, probes, known, power, worked);
    for (std::size_t g = 0; g < probes.groups(); ++g) {
        // A NaN bound fails the comparison and the group's runs are bounded.
        if (group_bound[g] < out.floor) continue;
        const std::size_t first_run = g * ProbeRuns::kGroup;
        for (const SectionRatio& ratio : ratios)
            bound_section(ratio, probes.lowest_c1.data() + first_run, probes.highest_c1.data() + first_run,
                          ProbeRuns::kGroup, bound.data() + first_run);
        for (std::size_t r = first_run; r < std::min(first_run + ProbeRuns::kGroup, probes.runs()); ++r)
            out.unless_below(r, bound[r]);
    }
    return out.lowest >= kFinalLowest;
}

bool screen_runs_near_top(const std::vector<Biquad>& sections, const ProbeRuns& probes,
                          const std::vector<double>& run_bound, double known, std::vector<double>& power,
                          std::vector<std::size_t>& worked) {
    worked.clear();
    if (!growth_in_range(sections) || run_bound.size() < probes.runs()) return false;
    power.resize(probes.rows.size());
    RunsWorkedOut out(sections, probes, known, power, worked);
    // The run bounded highest first: it most often holds the top, whose floor then
    // leaves out more of the others.
    const auto bounds = run_bound.begin();
    const std::size_t top = static_cast<std::size_t>(
        std::max_element(bounds, bounds + static_cast<std::ptrdiff_t>(probes.runs())) - bounds);
    out.unless_below(top, run_bound[top]);
    for (std::size_t r = 0; r < probes.runs(); ++r)
        if (r != top) out.unless_below(r, run_bound[r]);
    return out.lowest >= kFinalLowest;
}

}  // namespace korvel::eq
