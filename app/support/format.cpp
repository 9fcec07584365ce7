/*
 * Turns numbers into a locale's text and typed text back into numbers. Showing goes through
 * `fixed`, except for durations, which ICU words. Reading first brings spaces and minus signs to
 * one form, then splits the whole part from the fraction, checks both and hands std::stod a text
 * free of the locale. The two directions meet in `db`, which reads its own output back, and in
 * `Typed`, whose `parse` throws where `number` gives none.
 */
#include "app/support/format.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <unicode/fieldpos.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace korvel::app {
namespace {

const std::string kSpace = " ";
const std::string kNoBreak = "\u00A0";
const std::string kNarrow = "\u202F";
const std::string kMinus = "\u2212";

// The search goes on after the inserted text, so a replacement is never itself replaced; `from`
// must not be empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Cut at every separator, empty pieces kept.
std::vector<std::string> pieces(const std::string& text, const std::string& separator) {
    // n separators give n + 1 pieces, so even empty text gives one and `parts[0]` exists for the
    // callers.
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

// True for empty text as well: `number` relies on this for ".5" and "5.", and itself refuses text
// with both sides empty.
bool digits(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool grouped(const std::string& text, const std::string& grouping) {
    auto parts = pieces(text, grouping);
    if (parts.size() < 2) return false;
    // The first group has one to three digits and no leading 0, the later ones exactly three:
    // "1,234" is grouped, "0,123" and "12,34" are not.
    if (parts[0].empty() || parts[0].size() > 3 || parts[0][0] == '0') return false;
    std::string joined = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].size() != 3) return false;
        joined += parts[i];
    }
    return digits(joined);
}

// Leading and trailing spaces and tabs of any width; never line breaks.
std::string trimmed(const std::string& text) {
    static const std::vector<std::string> spaces = {
        " ", "\t", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    std::size_t from = 0, to = text.size();
    // Passes repeat until one cuts nothing, as different spaces can be mixed; the length checks
    // keep the two ends from crossing.
    for (bool cut = true; cut;) {
        cut = false;
        for (const auto& s : spaces) {
            if (to - from >= s.size() && text.compare(from, s.size(), s) == 0) {
                from += s.size();
                cut = true;
            }
            if (to - from >= s.size() && text.compare(to - s.size(), s.size(), s) == 0) {
                to -= s.size();
                cut = true;
            }
        }
    }
    return text.substr(from, to - from);
}

std::string fixed(double value, int places, const QLocale& locale, bool grouping) {
    // The options are set on a copy, so the caller's locale keeps its own.
    QLocale l = locale;
    l.setNumberOptions(grouping ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    return l.toString(value, 'f', places).toStdString();
}

}  // namespace

Format::Separators Format::Separators::of(const QLocale& locale) {
    std::string decimal = locale.decimalPoint().toStdString();
    std::string grouping = locale.groupSeparator().toStdString();
    return {decimal.empty() ? "." : decimal, grouping.empty() ? kNoBreak : grouping};
}

std::optional<double> Format::number(const std::string& text, const QLocale& locale) {
    return number(text, Separators::of(locale));
}

std::optional<double> Format::number(const std::string& input, const Separators& separators) {
    std::string decimal = separators.decimal;
    std::string alternative = decimal == "," ? "." : ",";
    std::string grouping = separators.grouping;
    // The three spaces become one plain space here and in the text below, so that any of them
    // matches a space group.
    if (grouping == kSpace || grouping == kNoBreak || grouping == kNarrow) grouping = kSpace;
    std::string text = trimmed(input);
    text = replaceAll(text, kMinus, "-");
    text = replaceAll(replaceAll(text, kNoBreak, kSpace), kNarrow, kSpace);
    double sign = 1;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        if (text[0] == '-') sign = -1;
        text.erase(0, 1);
    }
    std::vector<std::string> parts;
    // The locale's decimal separator wins if present. Otherwise the other one counts as decimal,
    // unless it is also the grouping and the text is well grouped: with "." as decimal and "," as
    // grouping, "1,234" is 1234, but "1,5" is 1.5 and "0,123" is 0.123.
    if (text.find(decimal) != std::string::npos)
        parts = pieces(text, decimal);
    else if (alternative == grouping && grouped(text, grouping))
        parts = {text};
    else
        parts = pieces(text, alternative);
    if (parts.size() > 2) return std::nullopt;
    std::string whole = parts[0];
    if (!digits(whole)) {
        if (!grouped(whole, grouping)) return std::nullopt;
        whole = replaceAll(whole, grouping, "");
    }
    std::string fraction = parts.size() == 2 ? parts[1] : "";
    if (!digits(fraction)) return std::nullopt;
    if (whole.empty() && fraction.empty()) return std::nullopt;
    std::string neutral = (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction);
    try {
        std::size_t used = 0;
        double value = std::stod(neutral, &used);
        // std::stod goes by the C locale and would stop at the "." if that had another decimal
        // point; such a partial read is refused. A number too large for a double throws and gives
        // none.
        if (used != neutral.size()) return std::nullopt;
        return sign * value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string Format::hz(double hertz, bool compact, const QLocale& locale) {
    if (hertz < 1000) {
        double whole = std::round(hertz);  // halves away from zero
        return fixed(whole, 0, locale, false) + (compact ? "" : " Hz");
    }
    double khz = hertz / 1000;
    std::string text = fixed(khz, 1, locale, true);
    std::string point = Separators::of(locale).decimal;
    // 2000 gives "2.0", shown as "2 kHz"; 1500 keeps its decimal.
    std::string zero = point + "0";
    if (text.size() >= zero.size() && text.compare(text.size() - zero.size(), zero.size(), zero) == 0)
        text.resize(text.size() - zero.size());
    return text + (compact ? "k" : " kHz");
}

std::string Format::db(double gain, bool unit, const QLocale& locale) {
    std::string text = fixed(gain, 1, locale, true);
    // The rounded text decides what counts as zero, not `gain`: 0.04 and -0.04 both show as zero
    // and are written afresh without a sign, where a test of `gain` alone would give "+0.0" for
    // the first.
    std::optional<double> shown = number(text, locale);
    if (shown && *shown == 0) {
        text = fixed(0.0, 1, locale, true);
    } else if (gain > 0) {
        text = locale.positiveSign().toStdString() + text;
    }
    return text + (unit ? " dB" : "");
}

std::string Format::percent(double fraction, const QLocale& locale) {
    std::string number = fixed(fraction * 100, 0, locale, true);
    std::string sign = locale.percent().toStdString();
    // The locale's pattern puts the sign after the number in most languages.
    return number + sign;
}

std::string Format::duration(std::int64_t seconds, const QLocale& locale) {
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t minutes = seconds / 60, rest = seconds % 60;
    // ICU's measure format writes the units in the locale's words; the C locale is English.
    const std::string name = locale.language() == QLocale::C ? "en" : locale.name().toStdString();
    const icu::Locale where(name.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> numbers(icu::NumberFormat::createInstance(where, status));
    if (U_SUCCESS(status)) numbers->setGroupingUsed(false);
    std::vector<icu::Measure> parts;
    parts.reserve(2);
    if (minutes > 0) parts.emplace_back(icu::Formattable(minutes), icu::MeasureUnit::createMinute(status), status);
    // Zero seconds are kept when there are no minutes, so a wait of 0, or a negative one raised to
    // 0 above, still gives a text; 120 gives minutes alone.
    if (rest > 0 || minutes == 0) parts.emplace_back(icu::Formattable(rest), icu::MeasureUnit::createSecond(status), status);
    if (U_SUCCESS(status)) {
        // The measure format takes ownership of the number format, hence `release`; on the path
        // that skips this block, the unique_ptr frees it.
        icu::MeasureFormat format(where, UMEASFMT_WIDTH_WIDE, numbers.release(), status);
        icu::UnicodeString text;
        icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
        format.formatMeasures(parts.data(), static_cast<int32_t>(parts.size()), text, position, status);
        std::string out;
        if (U_SUCCESS(status)) return text.toUTF8String(out);
    }
    // Without ICU's data, the bare count.
    return std::to_string(seconds) + " s";
}

std::string Format::Typed::format(double value) const { return fixed(value, places, locale, false); }

double Format::Typed::parse(const std::string& text) const {
    auto value = number(text, locale);
    if (!value) throw NotANumber(text);
    return *value;
}

}  // namespace korvel::app
