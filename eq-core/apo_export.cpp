/*
 * Turns a preset into APO text in two ways. Both take the playing curve from Source::curve; the
 * parametric form renders it band by band, while the GraphicEQ form samples its channel-0 level on
 * the frequency grid. A band written as ON has its own numbers read back through read_number and
 * compared with the original at 48 kHz, so rounding and design differences are caught before any
 * text is returned. Calls share nothing but constants, and a refused preset throws instead of
 * giving partial text.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>

#include "eq-core/apo.h"
#include "eq-core/biquad.h"

namespace korvel::eq::apo {

// Whole numbers in ascending order; export_graphic_eq prints them through a cast to int, which
// would cut off a fraction.
const double kExportGridHz[kGridSize] = {
    20,    21,    22,    23,    24,    26,    27,    29,    30,    32,    34,    36,    38,    40,    43,
    45,    48,    50,    53,    56,    59,    63,    66,    70,    74,    78,    83,    87,    92,    97,
    103,   109,   115,   121,   128,   136,   143,   151,   160,   169,   178,   188,   199,   210,   222,
    235,   248,   262,   277,   292,   309,   326,   345,   364,   385,   406,   429,   453,   479,   506,
    534,   565,   596,   630,   665,   703,   743,   784,   829,   875,   924,   977,   1032,  1090,  1151,
    1216,  1284,  1357,  1433,  1514,  1599,  1689,  1784,  1885,  1991,  2103,  2221,  2347,  2479,  2618,
    2766,  2921,  3086,  3260,  3443,  3637,  3842,  4058,  4287,  4528,  4783,  5052,  5337,  5637,  5955,
    6290,  6644,  7018,  7414,  7831,  8272,  8738,  9230,  9749,  10298, 10878, 11490, 12137, 12821, 13543,
    14305, 15110, 15961, 16860, 17809, 18812, 19871,
};

namespace {

constexpr double kExportRateHz = 48000.0;
// Bands at or above 49 % of 48 kHz are not played.
constexpr double kUnplayedHz = 23520.0;
constexpr double kFidelityDb = 0.1;

// The buffer holds the longest cases number() can ask for: about 309 digits before the point for
// the largest doubles, or about 330 decimals for the smallest. std::to_chars ignores the locale,
// so the separator is always a point.
std::string fixed(double x, int decimals) {
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

// "1.234e-2": three decimals, the exponent without plus sign or leading zeros.
std::string scientific3(double x) {
    // NaN and the infinities have no exponent part, so they must leave before the search for 'e'
    // below.
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 3);
    if (error != std::errc()) return "0";
    std::string text(buffer, end);
    const std::size_t e = text.find('e');
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent[0] == '-';
    exponent.erase(0, 1);  // the sign to_chars always writes
    // Keeps at least one digit: 0.01234 gives "1.234e-02" and then "1.234e-2", while 1.5 gives
    // "1.500e+00" and then "1.500e0".
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}

// Characters below U+0020 and from U+007F to U+009F become spaces.
std::string cleaned(std::string_view text) {
    // The result goes into a one-line # heading. A line feed left in a name would end that
    // comment, and the rest of the name would be read as a line of its own.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += ' ';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';
            // Skips the second byte of the UTF-8 pair, so one control character becomes one space
            // and no stray continuation byte remains.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Picks the words that take a width, since filter_line always appends one: LPQ rather than LP. For
// shelves it picks LSC and HSC, whose frequency the importer keeps as written, where LS and HS
// with a Q would be shifted.
const char* type_word(BandType type) {
    switch (type) {
    case BandType::Peak: return "PK";
    case BandType::LowPass: return "LPQ";
    case BandType::HighPass: return "HPQ";
    case BandType::BandPass: return "BP";
    case BandType::Notch: return "NO";
    case BandType::LowShelf: return "LSC";
    case BandType::HighShelf: return "HSC";
    }
    return "PK";
}

std::string frequency_text(double frequency) {
    std::string text = number(frequency);
    const std::size_t point = text.find('.');
    // A fraction of exactly three digits gets a zero: 1234.567 is written 1234.5670. The value is
    // the same, but the digits no longer look like a thousands group.
    if (point != std::string::npos && text.size() - point - 1 == 3) text += '0';
    return text;
}

// The Q that plays a bandwidth at 48 kHz, for shelves that APO only takes with a Q.
double q_at_export_rate(double bandwidth, double frequency) {
    // The cookbook's octaves-to-Q relation. One octave at a low frequency gives Q 1.414;
    // w0/sin(w0) grows towards 24 kHz, so the same bandwidth needs a lower Q there.
    const double w0 = 2.0 * std::numbers::pi * frequency / kExportRateHz;
    return 1.0 / (2.0 * std::sinh(std::numbers::ln2 / 2.0 * bandwidth * w0 / std::sin(w0)));
}

[[noreturn]] void refuse_band(std::size_t n, const std::string& detail) {
    throw Error("band " + std::to_string(n) + ": " + detail);
}

// Largest level difference over the grid between what APO plays (the cookbook design of
// the written numbers) and what we play.
double fidelity_error(const Band& written, const Band& band) {
    const Biquad theirs = Biquad::apple(written, kExportRateHz);
    const Biquad ours = Biquad::design(band, false, kExportRateHz);
    const auto level = [](const Biquad& b, double f) {
        const double db = b.level_db(2.0 * std::numbers::pi * f / kExportRateHz);
        // Silence is floored at -120 dB on both sides. Otherwise two notch bottoms at minus
        // infinity would subtract to NaN, and one against a finite level would count as an
        // infinite error.
        return std::isnan(db) ? -120.0 : std::max(db, -120.0);
    };
    double worst = 0.0;
    for (double f : kExportGridHz) {
        const double diff = std::fabs(level(theirs, f) - level(ours, f));
        if (!std::isnan(diff)) worst = std::max(worst, diff);
    }
    return worst;
}

std::string filter_line(const Band& band, std::size_t n, bool on_no_channel) {
    const std::string frequency = frequency_text(band.frequency);
    std::string width;
    // Shelves are written with a Q even when they store only a bandwidth; other bands keep
    // whichever of the two they have.
    if (is_shelf(band.type) || band.q) {
        const double q = band.q ? *band.q : q_at_export_rate(band.bandwidth, band.frequency);
        width = "Q " + number(q);
        // Tests the rounded text rather than `q`, because the text is what a reader gets. This
        // comes before `off` is known, so a bypassed shelf with an out-of-range Q is refused too.
        const auto written = read_number(number(q));
        if (!written || !(*written >= kMinQ && *written <= kMaxQ)) {
            refuse_band(n, "a " + number(band.bandwidth) + "-octave shelf at " + number(band.frequency) +
                               " Hz needs Q " + scientific3(q) +
                               " in APO, under korvel's 0.1: give it a Q to export it");
        }
    } else {
        width = "BW Oct " + number(band.bandwidth);
    }

    // Bands that don't sound are still written, as OFF, which keeps the numbering in step with the
    // preset. They skip the fidelity test.
    const bool off = band.bypass || band.frequency >= kUnplayedHz || on_no_channel;
    if (!off) {
        // A copy of the band holding the numbers as they read back from the text, so rounding to
        // seven digits is part of what is compared.
        Band written = band;
        const auto read_frequency = read_number(frequency);
        if (!read_frequency) refuse_band(n, "bad frequency " + frequency);
        written.frequency = *read_frequency;
        if (const auto gain = read_number(number(band.gain))) written.gain = *gain;
        // The number is what follows the last space: "1.5" from "BW Oct 1.5", "0.7" from "Q 0.7".
        const std::string width_number = width.substr(width.rfind(' ') + 1);
        const auto read_width = read_number(width_number);
        if (!read_width) refuse_band(n, "bad width " + width);
        if (width.starts_with("Q ")) {
            written.q = *read_width;
        } else {
            written.bandwidth = *read_width;
        }
        const double error = fidelity_error(written, band);
        if (error > kFidelityDb) {
            refuse_band(n, "APO would play it up to " + fixed(error, 1) +
                               " dB from what korvel plays at 48 kHz (korvel doesn't play bands at or above " +
                               number(kUnplayedHz) + " Hz): move it lower to export it");
        }
    }

    std::string line = "Filter " + std::to_string(n) + ": " + (off ? "OFF" : "ON") + " " + type_word(band.type) +
                       " Fc " + frequency + " Hz";
    if (has_gain(band.type)) line += " Gain " + number(band.gain) + " dB";
    return line + " " + width + "\n";
}

}  // namespace

std::string number(double x) {
    if (x == 0.0 || !std::isfinite(x)) return "0";
    // Decimals that leave seven significant digits: 1234.5 has exponent 3 and gets 3, 0.001234567
    // has exponent -3 and gets 9. From a million up the count is 0 and the integer digits are
    // written in full.
    const int decimals = std::max(0, 6 - static_cast<int>(std::floor(std::log10(std::fabs(x)))));
    std::string text = fixed(x, decimals);
    // Zeros may be stripped only after a point; without this test 1000000 would shrink to 1.
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
}

// Indices other than 0 and 1 don't count: {0, 5} is "L" and {2} is on neither channel.
std::optional<std::string> channel(const Band& band) {
    if (!band.channels) return "all";
    const auto& list = *band.channels;
    const bool left = std::find(list.begin(), list.end(), 0u) != list.end();
    const bool right = std::find(list.begin(), list.end(), 1u) != list.end();
    if (left && right) return "all";
    if (left) return "L";
    if (right) return "R";
    return std::nullopt;
}

std::string export_parametric(const Preset& preset, const ExportInfo& info) {
    const Preset curve = Source::curve(info.source, preset);
    std::string text = "# " + cleaned(info.name) + ", exported by korvel " + cleaned(info.version) + "\n";
    if (info.source.graphic) text += "# Graphic EQ sliders as the bells korvel plays at 48 kHz\n";
    text += "Preamp: " + number(curve.global) + " dB\n";
    // parse refuses a text without filters, so an empty preset is written with one neutral bell to
    // stay readable.
    if (curve.bands.empty()) {
        text += "# No filters: a 0 dB bell, which changes nothing\n";
        text += "Filter 1: ON PK Fc 1000 Hz Gain 0 dB Q 1\n";
        return text;
    }

    const bool one_sided = std::any_of(curve.bands.begin(), curve.bands.end(), [](const Band& b) {
        const auto label = channel(b);
        return label && *label != "all";
    });
    // The last Channel line written, unset at first so that the first band gets one. Bands on all,
    // L, L, all produce lines before the first, second and fourth, because a selection holds until
    // the next Channel line.
    std::optional<std::string> written_label;
    for (std::size_t i = 0; i < curve.bands.size(); ++i) {
        const Band& band = curve.bands[i];
        const auto label = channel(band);
        if (one_sided) {
            // A band on neither channel is listed under "all" but filter_line writes it OFF, so it
            // sounds on none.
            const std::string shown = label.value_or("all");
            if (written_label != shown) {
                text += "Channel: " + shown + "\n";
                written_label = shown;
            }
        }
        text += filter_line(band, i + 1, !label.has_value());
    }
    return text;
}

std::string export_graphic_eq(const Preset& preset, const ExportInfo& info) {
    // Looks at the preset's stored bands, bypassed ones included, before Source::curve is applied.
    for (const Band& band : preset.bands) {
        if (channel(band) != "all") {
            throw Error("GraphicEQ has one curve for both channels: this preset has bands on one channel");
        }
    }
    Preset curve = Source::curve(info.source, preset);
    if (info.auto_preamp) curve.global = 0.0;
    std::vector<double> levels = curve.curve_db(0, kExportGridHz, info.source.matched, kExportRateHz);
    if (info.auto_preamp) {
        // Starting at 0 means levels are only ever lowered: peaks of +6 and -3 dB become 0 and -9,
        // while a curve that stays below 0 dB is left alone. Infinite levels are passed over,
        // since subtracting one would ruin the whole curve.
        double top = 0.0;
        for (double level : levels) {
            if (std::isfinite(level)) top = std::max(top, level);
        }
        for (double& level : levels) level -= top;
    }

    std::string text = "GraphicEQ: ";
    for (std::size_t i = 0; i < kGridSize; ++i) {
        double level = std::isnan(levels[i]) ? -120.0 : std::max(levels[i], -120.0);
        // Rounding here settles ties before printing: 2.25 becomes 2.3, where std::to_chars alone
        // would give 2.2.
        level = std::round(level * 10.0) / 10.0;  // halves away from zero
        if (level == 0.0) level = 0.0;            // no "-0.0"
        if (i > 0) text += "; ";
        text += std::to_string(static_cast<int>(kExportGridHz[i])) + " " + fixed(level, 1);
    }
    return text + "\n";
}

}  // namespace korvel::eq::apo
