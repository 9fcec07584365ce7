/*
 * Turns comma-separated text into two parallel columns of numbers, or into a sentence that says
 * why not. The text is cut into lines and the lines into cells, all of them views into the
 * caller's text, which must outlive the call. The header line fixes the two column positions once,
 * and the later rows are read at those positions. The first row that does not read ends the parse,
 * so no partial curve comes out.
 */
#include "zov/autoeq/measurement.h"

#include <charconv>
#include <optional>

#include "zov/autoeq/text.h"
#include "zov/support/quoted.h"

namespace zov::import {

namespace {

// n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty
// part. The result therefore has at least one element.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The lines of a text: split at "\n", one "\r" before it dropped.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out = split(text, '\n');
    // The last piece has no "\n" after it, so a "\r" there stays; trimming the cells takes it off
    // later.
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (!out[i].empty() && out[i].back() == '\r') out[i].remove_suffix(1);
    return out;
}

// Answers 0 when `at` is the end of the text, which the fraction of "5." and the exponent of "1e"
// rely on.
std::size_t digits(std::string_view text, std::size_t at) {
    std::size_t n = 0;
    while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') ++n;
    return n;
}

// A decimal number: optional sign, digits with an optional point (at least one digit
// on either side), optional exponent. Nothing else, no "inf" or "nan".
std::optional<double> decimal(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // In "-1.5e3" the sign moves `at` to 1, the whole part to 2, the point and fraction to 4 and
    // the exponent to 6, the length of the text, so the number is taken.
    const std::size_t whole = digits(text, at);
    at += whole;
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        fraction = digits(text, at + 1);
        at += 1 + fraction;
    }
    // Empty text, a lone sign and a lone "." leave here, so text.front() below has a character to
    // read.
    if (whole + fraction == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t sign = at + 1 < text.size() && (text[at + 1] == '+' || text[at + 1] == '-') ? 1 : 0;
        const std::size_t exponent = digits(text, at + 1 + sign);
        if (exponent == 0) return std::nullopt;
        at += 1 + sign + exponent;
    }
    if (at != text.size()) return std::nullopt;
    // from_chars takes no leading "+".
    const std::string_view unsigned_text = text.front() == '+' ? text.substr(1) : text;
    double value = 0.0;
    auto [end, error] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    // A value beyond the range of a double is no measurement either.
    if (error != std::errc() || end != unsigned_text.data() + unsigned_text.size()) return std::nullopt;
    return value;
}

// The name must match exactly, case included, and the first of several equal columns wins.
std::optional<std::size_t> column(const std::vector<std::string_view>& header, std::string_view name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (trim(header[i]) == name) return i;
    return std::nullopt;
}

}  // namespace

std::variant<Measurement, std::string> parse_measurement(std::string_view text) {
    const std::vector<std::string_view> all = lines(text);
    const std::vector<std::string_view> header = split(all.front(), ',');
    const auto frequency = column(header, "frequency");
    if (!frequency) return std::string("no frequency column");
    const auto equalization = column(header, "equalization");
    if (!equalization) return std::string("no equalization column");
    Measurement m;
    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::string_view row = all[i];
        if (trim(row).empty()) continue;
        const std::vector<std::string_view> cells = split(row, ',');
        std::optional<double> hz, db;
        // A row too short for a column leaves its value unset and is refused as a bad row; surplus
        // cells are ignored.
        if (*frequency < cells.size()) hz = decimal(trim(cells[*frequency]));
        if (*equalization < cells.size()) db = decimal(trim(cells[*equalization]));
        if (!hz || !db) return "bad row " + quote(row);
        m.frequencies.push_back(*hz);
        m.equalization.push_back(*db);
    }
    // Only data rows count here, not the header or blank lines.
    if (m.frequencies.size() < kMinMeasurementRows) return std::string("too few rows");
    return m;
}

}  // namespace zov::import
