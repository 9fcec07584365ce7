/*
 * Evaluates equal-loudness contours from a constant table, and the difference between two of them.
 * spl_db clamps the frequency to the table or finds its two neighbouring rows, and row_spl turns
 * each row into a level. Interpolation is between those levels, not between the table's
 * parameters. lift_db combines four spl_db results, and nothing is kept between calls.
 */
#include "plugins/effects/iso226.h"

#include <array>
#include <cmath>

namespace korvel_effects::iso226 {

namespace {

// Table 1 of ISO 226:2003: frequency, exponent of loudness perception af, magnitude of
// the linear transfer function normalised at 1 kHz Lu, threshold of hearing Tf.
struct Row {
    double hz, af, lu, tf;
};
// Rows must stay in ascending frequency, as the end clamps and the search in spl_db depend on it.
constexpr std::array<Row, 29> kTable{{
    {20, 0.532, -31.6, 78.5},    {25, 0.506, -27.2, 68.7},    {31.5, 0.480, -23.0, 59.5}, {40, 0.455, -19.1, 51.1},
    {50, 0.432, -15.9, 44.0},    {63, 0.409, -13.0, 37.5},    {80, 0.387, -10.3, 31.5},   {100, 0.367, -8.1, 26.5},
    {125, 0.349, -6.2, 22.1},    {160, 0.330, -4.5, 17.9},    {200, 0.315, -3.1, 14.4},   {250, 0.301, -2.0, 11.4},
    {315, 0.288, -1.1, 8.6},     {400, 0.276, -0.4, 6.2},     {500, 0.267, 0.0, 4.4},     {630, 0.259, 0.3, 3.0},
    {800, 0.253, 0.5, 2.2},      {1000, 0.250, 0.0, 2.4},     {1250, 0.246, -2.7, 3.5},   {1600, 0.244, -4.1, 1.7},
    {2000, 0.243, -1.0, -1.3},   {2500, 0.243, 1.7, -4.2},    {3150, 0.243, 2.5, -6.0},   {4000, 0.242, 1.2, -5.4},
    {5000, 0.242, -2.1, -1.5},   {6300, 0.245, -7.1, 6.0},    {8000, 0.254, -11.2, 12.6}, {10000, 0.271, -10.7, 13.9},
    {12500, 0.301, -3.1, 12.3},
}};

// Equation (1) of the standard at one table row.
double row_spl(const Row& r, double phon) noexcept {
    const double af = 4.47e-3 * (std::pow(10.0, 0.025 * phon) - 1.15) +
                      std::pow(0.4 * std::pow(10.0, (r.tf + r.lu) / 10.0 - 9.0), r.af);
    // At 1 kHz and 40 phon the sum above is about 0.0447, which gives about 40.01 dB here.
    return 10.0 / r.af * std::log10(af) - r.lu + 94.0;
}

}  // namespace

double spl_db(double freq_hz, double phon) noexcept {
    // The negated test also sends NaN here, along with zero and negative frequencies, before a
    // logarithm is taken.
    if (!(freq_hz > kTable.front().hz)) return row_spl(kTable.front(), phon);
    if (freq_hz >= kTable.back().hz) return row_spl(kTable.back(), phon);
    std::size_t i = 1;
    while (kTable[i].hz < freq_hz) ++i;
    const Row& a = kTable[i - 1];
    const Row& b = kTable[i];
    // For 1100 Hz the rows are 1000 and 1250, so t = ln 1.1 / ln 1.25, about 0.43.
    const double t = std::log(freq_hz / a.hz) / std::log(b.hz / a.hz);
    return (1 - t) * row_spl(a, phon) + t * row_spl(b, phon);
}

double lift_db(double freq_hz, double listening_phon, double reference_phon) noexcept {
    return (spl_db(freq_hz, listening_phon) - spl_db(1000.0, listening_phon)) -
           (spl_db(freq_hz, reference_phon) - spl_db(1000.0, reference_phon));
}

}  // namespace korvel_effects::iso226
