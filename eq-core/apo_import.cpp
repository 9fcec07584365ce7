/*
 * Reads APO text line by line into a preset. parse bounds the size, splits the text into views,
 * strips comments and dispatches on the key before the colon; Filter lines go to read_filter,
 * which matches the words to a shape, converts the numbers and settles the width. A Channel line
 * sets a selection that lasts for the Filter lines after it, so order matters. Failures past the
 * size check carry a 1-based line number, and the preset is local until returned, so a throw
 * leaves nothing half-built.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "eq-core/apo.h"
#include "eq-core/apo_text.h"

namespace korvel::eq::apo {
namespace {

using text::split_words;
using text::trim;

[[noreturn]] void refuse(std::size_t line, const std::string& detail) {
    throw Error("line " + std::to_string(line) + ": " + detail);
}

// True for an empty string, which is what lets "Filter:" pass without a number.
bool all_ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folds only a-z, whatever the locale; bytes of non-ASCII characters must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string upper_ascii(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// "Filter", or "Filter" followed by optional white space and ASCII digits.
bool is_filter_key(std::string_view key) {
    // Accepts "Filter", "Filter3" and "Filter 3" but not "Filter Settings", so prose lines in a
    // settings file aren't taken for filters.
    if (!key.starts_with("Filter")) return false;
    std::string_view rest = key.substr(6);
    rest.remove_prefix(text::whitespace_prefix(rest));
    return all_ascii_digits(rest);
}

// Used only for settings files, where lines with other keys are skipped. A known directive such as
// Include still reaches parse's own checks and is refused there, rather than silently dropped.
bool is_directive_key(std::string_view key) {
    static constexpr std::array<std::string_view, 9> known = {
        "Device", "Channel", "Include", "Copy", "Eval", "Delay", "Stage", "Convolution", "GraphicEQ"};
    if (is_filter_key(key)) return true;
    return std::find(known.begin(), known.end(), key) != known.end();
}

// The filter types and how their lines may be shaped.
struct TypeWord {
    std::string_view word;
    BandType type;
    bool centre_shelf;  // LS/HS forms: the frequency is the shelf's centre
};

// Words are in upper case because read_filter folds the type word before searching here.
constexpr std::array<TypeWord, 15> kTypeWords = {{
    {"PK", BandType::Peak, false},      {"LP", BandType::LowPass, false},
    {"LPQ", BandType::LowPass, false},  {"HP", BandType::HighPass, false},
    {"HPQ", BandType::HighPass, false}, {"BP", BandType::BandPass, false},
    {"NO", BandType::Notch, false},     {"NOTCH", BandType::Notch, false},
    {"LS", BandType::LowShelf, true},   {"LSQ", BandType::LowShelf, true},
    {"LSC", BandType::LowShelf, false}, {"HS", BandType::HighShelf, true},
    {"HSQ", BandType::HighShelf, true}, {"HSC", BandType::HighShelf, false},
}};

bool is_pass(BandType t) { return t == BandType::LowPass || t == BandType::HighPass; }

// The number words of one filter line once its shape is known; empty views are absent.
struct Shape {
    std::string_view frequency, gain, q, bandwidth;
};

// Indexes without a bounds check: the caller must have checked the word count first, as the switch
// in match_shape does.
bool words_are(const std::vector<std::string_view>& words, std::size_t from,
               std::initializer_list<std::pair<std::size_t, std::string_view>> expected) {
    for (const auto& [offset, word] : expected) {
        if (words[from + offset] != word) return false;
    }
    return true;
}

// Matches the words after the type word against the shapes the type allows.
std::optional<Shape> match_shape(const std::vector<std::string_view>& words, const TypeWord& tw) {
    const BandType t = tw.type;
    const bool centre_shelf = tw.centre_shelf;
    const bool pass = is_pass(t);
    const bool bp_or_notch = t == BandType::BandPass || t == BandType::Notch;
    // words[0] is ON/OFF, words[1] the type; the shape starts at index 2.
    switch (words.size()) {
    case 5:
        // "ON LP Fc 100 Hz": only low and high passes may omit both gain and width.
        if (pass && words_are(words, 2, {{0, "Fc"}, {2, "Hz"}})) return Shape{words[3], {}, {}, {}};
        break;
    case 7:
        if ((pass || bp_or_notch) && words_are(words, 2, {{0, "Fc"}, {2, "Hz"}, {3, "Q"}}))
            return Shape{words[3], {}, words[6], {}};
        break;
    case 8:
        // Two shapes have eight words, told apart by their keywords: "ON LP Fc 100 Hz BW Oct 1"
        // and, below, "ON LS Fc 100 Hz Gain 3 dB".
        if ((pass || bp_or_notch) && words_are(words, 2, {{0, "Fc"}, {2, "Hz"}, {3, "BW"}, {4, "Oct"}}))
            return Shape{words[3], {}, {}, words[7]};
        if (centre_shelf && words_are(words, 2, {{0, "Fc"}, {2, "Hz"}, {3, "Gain"}, {5, "dB"}}))
            return Shape{words[3], words[6], {}, {}};
        break;
    case 10:
        // Open to all types, so a low pass may carry a Gain here; read_filter then never looks at
        // the gain word.
        if (words_are(words, 2, {{0, "Fc"}, {2, "Hz"}, {3, "Gain"}, {5, "dB"}, {6, "Q"}}))
            return Shape{words[3], words[6], words[9], {}};
        break;
    case 11:
        // The LS and HS forms take no bandwidth, because the shift from centre to corner is worked
        // out from a Q.
        if (!centre_shelf &&
            words_are(words, 2, {{0, "Fc"}, {2, "Hz"}, {3, "Gain"}, {5, "dB"}, {6, "BW"}, {7, "Oct"}}))
            return Shape{words[3], words[6], {}, words[10]};
        break;
    default: break;
    }
    return std::nullopt;
}

double number_or_refuse(std::size_t line, std::string_view word) {
    if (auto value = read_number(word)) return *value;
    refuse(line, "invalid number " + quoted(word));
}

// The slope-0.9 shelf's Q for a shelf given without width.
double default_shelf_q(double gain_db) {
    // The cookbook's slope-to-Q relation, where the constant is 1/0.9 - 1. At 0 dB, a is 1 and the
    // sum 2.222, giving Q 0.671.
    const double a = std::pow(10.0, gain_db / 40.0);
    return 1.0 / std::sqrt((a + 1.0 / a) * 0.11111111111111116 + 2.0);
}

// How far a centre-frequency shelf's corner lies from its centre: a factor k >= 1.
double centre_shift(double gain_db, double q) {
    const double a = std::pow(10.0, gain_db / 40.0);
    // Solves the relation in default_shelf_q for the slope instead. Q 0.7071 makes 1/q² equal 2
    // and the slope 1, so at 8 dB the factor is 10^0.1, or 1.259.
    const double slope = 1.0 / ((1.0 / (q * q) - 2.0) / (a + 1.0 / a) + 1.0);
    return std::pow(10.0, std::abs(gain_db) / 80.0 / slope);
}

// Returns a band, or nothing for a NONE filter.
std::optional<Band> read_filter(std::size_t line, std::string_view rest) {
    const auto words = split_words(rest);
    if (words.size() < 2) refuse(line, "expected ON/OFF and filter type");
    // ON and OFF must be in upper case, while the type word after them may be in any case.
    if (words[0] != "ON" && words[0] != "OFF") refuse(line, "expected ON or OFF");
    const std::string type_word = upper_ascii(words[1]);
    // Returns before the shape is matched, so whatever follows NONE on the line is accepted.
    if (type_word == "NONE") return std::nullopt;
    const auto tw = std::find_if(kTypeWords.begin(), kTypeWords.end(),
                                 [&](const TypeWord& t) { return t.word == type_word; });
    if (tw == kTypeWords.end()) refuse(line, "unsupported filter type " + std::string(words[1]));
    const auto shape = match_shape(words, *tw);
    if (!shape) {
        refuse(line, "unsupported " + std::string(words[1]) +
                         " syntax: expected Fc <Hz> Hz Gain <dB> dB Q <Q> (Q or BW Oct required)");
    }

    Band band;
    band.type = tw->type;
    // An OFF filter is kept as a bypassed band, so its shape and numbers must still be valid.
    band.bypass = words[0] == "OFF";
    band.frequency = number_or_refuse(line, shape->frequency);
    band.gain = has_gain(tw->type) ? number_or_refuse(line, shape->gain) : 0.0;
    std::optional<double> q;
    if (!shape->q.empty()) q = number_or_refuse(line, shape->q);
    // Settles the width from the first that applies: a bandwidth, a Q, the shelf default, then
    // Butterworth. With a bandwidth band.q stays unset, which filter_line relies on to write BW
    // Oct again.
    if (!shape->bandwidth.empty()) {
        band.bandwidth = number_or_refuse(line, shape->bandwidth);
    } else if (q) {
        if (tw->centre_shelf) {
            const double k = centre_shift(band.gain, *q);
            // The corner lies above the centre of a low shelf and below that of a high shelf: with
            // a factor of 1.259, 100 Hz becomes 125.9 or 79.4 Hz.
            band.frequency = tw->type == BandType::LowShelf ? band.frequency * k : band.frequency / k;
        }
    } else if (is_shelf(tw->type)) {
        q = default_shelf_q(band.gain);
    } else {
        q = 0.7071067811865476;  // Butterworth
    }
    if (q) {
        band.q = q;
        // The bandwidth is filled in beside the Q so that both fields describe the same filter.
        band.bandwidth = bounded_bandwidth(*q);
    }
    return band;
}

std::optional<std::vector<std::size_t>> read_channels(std::size_t line, std::string_view rest) {
    const auto words = split_words(rest);
    if (words.empty()) refuse(line, "expected L, R or all");
    bool left = false, right = false;
    for (std::string_view word : words) {
        if (word == "L") {
            left = true;
        } else if (word == "R") {
            right = true;
        } else if (iequals_ascii(word, "all")) {
            left = right = true;
        } else {
            refuse(line, "unsupported channel " + quoted(word) + ": use L, R or all");
        }
    }
    // Both sides are stored as no list at all, so "L R" and "all" give the same band, and
    // channel() labels it "all".
    if (left && right) return std::nullopt;
    // Each accepted word sets a side and there is at least one word, so a selection without L must
    // be R.
    return std::vector<std::size_t>{left ? 0u : 1u};
}

// The lines of a text: pieces between line feeds, a CR before the LF dropped with it.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line feed adds no empty line:
    // "a\nb\n" gives two, matching the count made in parse.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace

std::optional<double> read_number(std::string_view word) {
    std::string_view s = word;
    // The sign is taken off here and put back at the end, because std::from_chars doesn't accept a
    // plus. Only one is removed, so "+-5" is no number.
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (iequals_ascii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [e [sign] digits], at least one mantissa digit.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    const auto digit = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    while (digit(i)) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (digit(i)) ++i, ++frac_digits;
    }
    // "5." and ".5" pass; a lone point doesn't.
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        if (!digit(i)) return std::nullopt;
        while (digit(i)) {
            // The cap keeps a long run of exponent digits from overflowing, yet is far above any
            // digit count that fits in kMaxTextBytes, so it can't change the outcome below.
            exponent = std::min<long long>(exponent * 10 + (s[i] - '0'), 1000000000);
            ++i;
        }
        if (exp_negative) exponent = -exponent;
    }
    // The whole word must fit the grammar, so "5x" is refused rather than read as 5.
    if (i != s.size()) return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Beyond the doubles: overflow reads as infinity, underflow as zero. The decimal
        // exponent of the leading non-zero digit tells which.
        const std::string_view mantissa = s.substr(0, mantissa_end);
        // std::from_chars leaves `value` untouched here, so the result comes from the place of the
        // first non-zero digit. "1e400" has lead 0 and 0 + 400 gives infinity; "0.001e-400" has
        // lead -3 and -403 gives zero.
        long long lead = -1;
        long long position = static_cast<long long>(int_digits);  // digits left of the point
        for (char c : mantissa) {
            if (c == '.') continue;
            --position;
            if (c != '0') {
                lead = position;
                break;
            }
        }
        value = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

Preset parse(std::string_view text, std::size_t channels) {
    if (text.size() > kMaxTextBytes) throw Error("text is over 256 KiB");
    const std::size_t line_feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // A last line without a line feed counts as well: "a\nb" has two lines, an empty text none.
    const std::size_t line_count = line_feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
    if (line_count > kMaxLines) {
        refuse(kMaxLines + 1, "over " + std::to_string(kMaxLines) + " lines");
    }

    std::string_view head = text;
    // `text::` still names the namespace although the parameter hides it, since lookup before ::
    // ignores variables.
    head.remove_prefix(text::whitespace_prefix(head));
    const bool settings_file = head.starts_with("Filter Settings file");

    const auto lines = split_lines(text);
    Preset preset;
    std::optional<std::vector<std::size_t>> selection;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Blank and comment lines count too, so the number in a message is the one an editor
        // shows.
        const std::size_t number = index + 1;
        std::string_view line = lines[index];
        line = line.substr(0, line.find('#'));
        line = trim(line);
        if (line.empty()) continue;

        const std::size_t colon = line.find(':');
        const std::string_view raw_key = colon == std::string_view::npos ? line : line.substr(0, colon);
        const std::string_view key = trim(raw_key);
        // In a settings file, unknown lines are skipped, with or without a colon. This must
        // precede the refusals below, which would stop at the first heading line.
        if (settings_file && (colon == std::string_view::npos || !is_directive_key(key))) continue;
        if (line.starts_with("Preamp:")) continue;
        if (colon == std::string_view::npos) refuse(number, "expected Filter: or Filter N:");
        const std::string_view rest = line.substr(colon + 1);
        if (key == "Channel") {
            selection = read_channels(number, rest);
            continue;
        }
        if (!line.starts_with("Filter")) refuse(number, "unsupported directive " + quoted(raw_key));
        // The line starts with "Filter", so the colon is at index 6 or later and the length can't
        // wrap. The number is checked but not used: bands keep the order of the text, and gaps or
        // repeats are accepted.
        const std::string_view filter_number = trim(line.substr(6, colon - 6));
        if (!all_ascii_digits(filter_number)) refuse(number, "invalid filter number " + quoted(filter_number));

        auto band = read_filter(number, rest);
        if (!band) continue;
        // A copy, so a later Channel line doesn't change bands already read.
        band->channels = selection;
        preset.bands.push_back(std::move(*band));
        // Validating after each band, not once at the end, ties a fault to the line that brought
        // it in.
        if (auto fault = preset.validate(channels)) refuse(number, "invalid filter: " + fault->text());
    }
    if (preset.bands.empty()) refuse(std::max<std::size_t>(line_count, 1), "no filters found");
    return preset;
}

}  // namespace korvel::eq::apo
