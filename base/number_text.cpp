#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace korvel {
namespace {

// The shortest decimal digits of a finite, non-zero |value| and the exponent e such
// that value = 0.d1d2d3... * 10^e (so "1" with e = 1 is 1.0, with e = 0 is 0.1).
struct Digits {
    std::string digits;
    int point = 0;
};

Digits shortest_digits(double magnitude) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    (void)ec;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    auto e = text.find('e');
    Digits out;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits.push_back(c);
    out.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
    return out;
}

std::string plain(const Digits& d) {
    const int length = static_cast<int>(d.digits.size());
    if (d.point <= 0) return "0." + std::string(static_cast<std::size_t>(-d.point), '0') + d.digits;
    if (d.point >= length) return d.digits + std::string(static_cast<std::size_t>(d.point - length), '0') + ".0";
    return d.digits.substr(0, static_cast<std::size_t>(d.point)) + "." + d.digits.substr(static_cast<std::size_t>(d.point));
}

std::string exponent(const Digits& d) {
    std::string out = d.digits.substr(0, 1);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    return out + "e" + std::to_string(d.point - 1);
}

std::string with_sign(bool negative, std::string text) { return negative ? "-" + text : text; }

// The text of a figure of at most three decimals, such as a gain typed in tenths, where
// `value` is the double nearest one; none otherwise. The nearest double to k / 10^d is
// k / 10^d worked out in doubles (k is exact and the division rounds to nearest). Below
// 1e12, |value| 10^d lies well within a half of k, so the fewest decimals that read
// back are found first, and no other text of as many decimals lies within half a step
// of `value`: the text is the shortest that reads back, as the general form finds it,
// at a fraction of the cost. A whole number is found at one decimal ("5.0").
bool few_decimals(double value, char* out, char*& end) {
    constexpr double kScales[] = {10.0, 100.0, 1000.0};
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e12)) return false;
    for (std::size_t decimals = 1; decimals <= 3; ++decimals) {
        const double scale = kScales[decimals - 1];
        const double k = std::nearbyint(magnitude * scale);
        if (k / scale != magnitude) continue;
        char digits[24];
        auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(k));
        (void)ec;
        const auto length = static_cast<std::size_t>(digits_end - digits);
        char* at = out;
        if (std::signbit(value)) *at++ = '-';
        if (length <= decimals) {
            *at++ = '0';
            *at++ = '.';
            for (std::size_t z = length; z < decimals; ++z) *at++ = '0';
            at = std::copy(digits, digits_end, at);
        } else {
            at = std::copy(digits, digits_end - decimals, at);
            *at++ = '.';
            at = std::copy(digits_end - decimals, digits_end, at);
        }
        end = at;
        return true;
    }
    return false;
}

}  // namespace

std::size_t json_number_chars(double value, char* out) {
    const auto put = [out](std::string_view text) {
        std::copy(text.begin(), text.end(), out);
        return text.size();
    };
    if (!std::isfinite(value)) return put("null");
    if (value == 0) return put(std::signbit(value) ? "-0.0" : "0.0");
    if (char* end = nullptr; few_decimals(value, out, end)) return static_cast<std::size_t>(end - out);
    // Plain notation comes straight from the shortest fixed form: every gain, frequency
    // and bandwidth a store holds is one, and a store's text is thousands of them.
    if (const double magnitude = std::fabs(value); magnitude >= 1e-5 && magnitude < 1e16) {
        auto [end, ec] = std::to_chars(out, out + kNumberChars - 2, value, std::chars_format::fixed);
        if (ec == std::errc()) {
            if (std::string_view(out, static_cast<std::size_t>(end - out)).find('.') == std::string_view::npos) {
                *end++ = '.';
                *end++ = '0';
            }
            return static_cast<std::size_t>(end - out);
        }
    }
    Digits d = shortest_digits(std::fabs(value));
    // Plain notation while the decimal point sits within 16 places of the digits' start
    // and at most 5 places before it (0.00001 stays plain, 0.000001 becomes 1e-6).
    bool use_plain = d.point <= 16 && d.point > -5;
    return put(with_sign(std::signbit(value), use_plain ? plain(d) : exponent(d)));
}

std::string json_number_text(double value) {
    char text[kNumberChars];
    return std::string(text, json_number_chars(value, text));
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    double magnitude = std::fabs(value);
    Digits d = shortest_digits(magnitude);
    bool use_exponent = magnitude < 1e-4 || magnitude >= 1e16;
    return with_sign(std::signbit(value), use_exponent ? exponent(d) : plain(d));
}

}  // namespace korvel
