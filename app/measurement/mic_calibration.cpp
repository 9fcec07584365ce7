/*
 * Reads a microphone's calibration text into frequency and dB points with an optional sensitivity,
 * and interpolates between the points. Parsing is all or nothing: the text is cut into lines and
 * fields, and the first line that breaks a rule throws invalidCalibration. The store keeps the
 * original text, not the parsed numbers, under a key made from the uid; it parses once before
 * writing and again on each read.
 */
#include "app/measurement/mic_calibration.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/measurement/measurement_error.h"
#include "app/support/defaults.h"

namespace korvel::app {

namespace {

[[noreturn]] void refuse() { throw MeasurementError(MeasurementError::Kind::invalidCalibration); }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The text cut at every line separator: the ASCII ones and U+0085, U+2028, U+2029.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t width = 0;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') width = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) width = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            width = 3;
        if (width == 0) {
            ++i;
            continue;
        }
        // A CR LF pair cuts twice and leaves an empty line between, which parse skips.
        out.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    out.push_back(text.substr(start));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// An ASCII decimal number: optional sign, digits with a full stop, optional exponent.
std::optional<double> number(std::string_view s) {
    // The shape is checked by hand because from_chars also takes "inf" and "nan" and refuses a
    // leading plus. The sign is therefore skipped and put back at the end: "-3.5e1" is read as 35
    // and returned as -35.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t body = i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data() + body, s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return s[0] == '-' ? -value : value;
}

std::vector<std::string_view> fields(std::string_view line, bool quotes) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (space(line[i]) || (quotes && line[i] == '"'))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !space(line[i]) && !(quotes && line[i] == '"')) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

double sensitivityOf(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) refuse();
    const auto pieces = fields(line.substr(equals + 1), true);
    if (pieces.empty()) refuse();
    const std::string_view first = pieces.front();
    // The unit may touch the number: "Sens Factor =-1.6dB" gives the field "-1.6dB", whose first
    // four characters are read as -1.6.
    std::size_t run = 0;
    while (run < first.size() && std::string_view("0123456789+-.eE").find(first[run]) != std::string_view::npos) ++run;
    const auto value = number(first.substr(0, run));
    if (!value) refuse();
    return *value;
}

}  // namespace

MicCalibration MicCalibration::parse(std::string_view text) {
    if (text.size() > kMaxBytes) refuse();
    MicCalibration out;
    for (std::string_view raw : lines(text)) {
        const std::string_view line = trim(raw);
        if (line.empty()) continue;
        // Looked for before the comment signs, so a sensitivity on a line that starts with # or *
        // counts too. A second one refuses the text.
        if (lower(line).find("sens factor") != std::string::npos) {
            if (out.sensitivity) refuse();
            out.sensitivity = sensitivityOf(line);
            continue;
        }
        if (line.front() == '#' || line.front() == ';' || line.front() == '*') continue;
        const auto parts = fields(line, false);
        // A column heading without a comment sign is not skipped: its words fail as numbers and
        // the whole text is refused.
        if (parts.size() != 2 && parts.size() != 3) refuse();
        const auto f = number(parts[0]), d = number(parts[1]);
        if (!f || !d || *f < 1 || *f > 24000 || std::abs(*d) > 100) refuse();
        // A third column must be a number but is not kept.
        if (parts.size() == 3 && !number(parts[2])) refuse();
        // The binary search in response needs rising frequencies, and two equal ones would make it
        // divide by log(1), which is 0.
        if (!out.frequencies.empty() && *f <= out.frequencies.back()) refuse();
        out.frequencies.push_back(*f);
        out.db.push_back(*d);
    }
    if (out.frequencies.size() < 2) refuse();
    return out;
}

double MicCalibration::response(double f) const {
    // Outside the points the nearest end value is held. Past this line f is above the first point,
    // so k is at least 1 and k - 1 is valid.
    if (f <= frequencies.front()) return db.front();
    const auto at = std::lower_bound(frequencies.begin(), frequencies.end(), f);
    if (at == frequencies.end()) return db.back();
    const auto k = static_cast<std::size_t>(at - frequencies.begin());
    // Linear in dB over the logarithm of frequency: with 0 dB at 100 Hz and 6 dB at 400 Hz, 200 Hz
    // lies halfway and gives 3 dB.
    return db[k - 1] + (db[k] - db[k - 1]) * std::log(f / frequencies[k - 1]) / std::log(frequencies[k] / frequencies[k - 1]);
}

std::optional<MicCalibration> MicCalibrations::get(const std::string& uid) const {
    const auto text = defaults_->text(key(uid));
    if (!text) return std::nullopt;
    // Throws when the stored text does not parse; an empty optional means only that nothing is
    // stored.
    return MicCalibration::parse(*text);
}

void MicCalibrations::set(const std::string& text, const std::string& uid) {
    // Throws before the write, so a refused text leaves the earlier calibration in place.
    MicCalibration::parse(text);
    defaults_->set(key(uid), text);
}

}  // namespace korvel::app
