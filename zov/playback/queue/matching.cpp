#include "zov/playback/queue/matching.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zov::queue {

namespace {

// A decimal integer with an optional leading "+" (and "-" when `minus`).
std::optional<std::int64_t> integer(std::string_view text, bool minus) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (minus && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -n : n;
}

std::optional<double> decimal(std::string_view text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    double x = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return x;
}

// Days from 1970-01-01 to the proleptic Gregorian date; month and day out of range
// count on arithmetically.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Bring the month into 1..12, carrying whole years.
    std::int64_t m0 = m - 1;
    y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    m0 -= 12 * (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
    m = m0 + 1;
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<double> unix(std::string_view text) {
    const auto t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    std::string_view date = text.substr(0, t);
    std::string_view time = text.substr(t + 1);

    const auto dash1 = date.find('-');
    if (dash1 == std::string_view::npos) return std::nullopt;
    const auto dash2 = date.find('-', dash1 + 1);
    if (dash2 == std::string_view::npos) return std::nullopt;
    auto year = integer(date.substr(0, dash1), false);
    auto month = integer(date.substr(dash1 + 1, dash2 - dash1 - 1), false);
    auto day = integer(date.substr(dash2 + 1), true);
    if (!year || !month || !day) return std::nullopt;

    double offset = 0;
    std::string_view clock;
    if (!text.empty() && text.back() == 'Z') {
        clock = time.substr(0, time.size() - 1);
    } else {
        const auto sign = time.find_last_of("+-");
        if (sign == std::string_view::npos) return std::nullopt;
        std::string zone;
        for (char c : time.substr(sign + 1))
            if (c != ':') zone += c;
        if (zone.size() != 4) return std::nullopt;
        auto hh = integer(std::string_view(zone).substr(0, 2), false);
        auto mm = integer(std::string_view(zone).substr(2, 2), false);
        if (!hh || !mm) return std::nullopt;
        offset = static_cast<double>((*hh * 60 + *mm) * 60) * (time[sign] == '-' ? -1.0 : 1.0);
        clock = time.substr(0, sign);
    }
    const auto c1 = clock.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    const auto c2 = clock.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    auto hours = integer(clock.substr(0, c1), false);
    auto minutes = integer(clock.substr(c1 + 1, c2 - c1 - 1), false);
    auto seconds = decimal(clock.substr(c2 + 1));
    if (!hours || !minutes || !seconds) return std::nullopt;
    const std::int64_t days = days_from_civil(*year, *month, *day);
    const double whole = static_cast<double>(days * 86400 + *hours * 3600 + *minutes * 60) - offset;
    return whole + *seconds;
}

double position(const now_playing::State& state, double now) {
    double at = state.elapsed.value_or(0.0);
    if (state.playing && state.timestamp) {
        if (auto t = unix(*state.timestamp)) at += std::max(now - *t, 0.0);
    }
    return at;
}

std::string normal(std::string_view text) {
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < in.length();) {
        const UChar32 c = in.char32At(i);
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE)
            kept.append(c);
        i += U16_LENGTH(c);
    }
    kept.toLower();
    std::string out;
    kept.toUTF8String(out);
    return out;
}

bool named(std::string_view text, const std::optional<std::string>& other) {
    return normal(text) == normal(other ? std::string_view(*other) : std::string_view());
}

bool mixed(const std::optional<std::string>& text, std::string_view a, std::string_view b) {
    const std::string n = normal(text ? std::string_view(*text) : std::string_view());
    return n == normal(a) || n == normal(b);
}

std::string_view player_app(Service service) {
    return service == Service::Apple ? "com.apple.Music" : "com.tidal.desktop";
}

bool shows(Service service, const now_playing::State& state) {
    return state.app && *state.app == player_app(service);
}

bool plays(const Item& item, const now_playing::State& state) {
    if (!named(item.title, state.title) || !named(item.artist, state.artist)) return false;
    if (item.service == Service::Apple && item.duration && state.duration &&
        std::fabs(*item.duration - *state.duration) > 2.0)
        return false;
    return shows(item.service, state);
}

}  // namespace zov::queue
