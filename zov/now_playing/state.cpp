#include "zov/now_playing/state.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/json.h"
#include "base/json/record_writer.h"
#include "base/saturate.h"

namespace zov::now_playing {

namespace json = korvel::json;

// Days since 1970-01-01 of a proleptic Gregorian date (after Howard Hinnant's
// days_from_civil); the month must be 1 to 12, the day may be anything.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

const json::Value* member(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const json::Value& object, const char* key) {
    const json::Value* v = member(object, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> text(const json::Value& object, const char* key) {
    const json::Value* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace

State::State() = default;
State::State(const State& other) = default;
State::State(State&& other) noexcept = default;
State& State::operator=(const State& other) = default;
State& State::operator=(State&& other) noexcept = default;
State::~State() = default;

State State::payload(const json::Value& p) {
    State s;
    s.available = true;
    if (auto micros = number(p, "timestampEpochMicros")) s.measured_at = *micros / 1'000'000;
    s.timestamp = text(p, "timestamp");
    if (const json::Value* v = member(p, "playing"); v != nullptr && v->is_boolean()) s.playing = v->get<bool>();
    s.title = text(p, "title");
    s.artist = text(p, "artist");
    s.album = text(p, "album");
    s.genre = text(p, "genre");
    s.duration = number(p, "duration");
    if (!s.duration)
        if (auto micros = number(p, "durationMicros")) s.duration = *micros / 1'000'000;
    s.elapsed = number(p, "elapsedTime");
    if (!s.elapsed)
        if (auto micros = number(p, "elapsedTimeMicros")) s.elapsed = *micros / 1'000'000;
    s.app = text(p, "bundleIdentifier");
    s.player = text(p, "busName");
    if (const json::Value* v = member(p, "trackNumber")) {
        if (v->is_number_unsigned()) s.track_number = v->get<std::uint64_t>();
        else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) s.track_number = v->get<std::uint64_t>();
    }
    if (const json::Value* v = member(p, "uniqueIdentifier")) {
        if (v->is_string()) s.id = v->get<std::string>();
        else if (v->is_number()) s.id = json::write(*v);
    }
    if (const json::Value* v = member(p, "processIdentifier"); v != nullptr && v->is_number_integer()) {
        bool fits = v->is_number_unsigned()
                        ? v->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                        : v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (fits) s.pid = static_cast<std::int32_t>(v->get<std::int64_t>());
    }
    if (!s.timestamp && s.measured_at) s.timestamp = iso(*s.measured_at);
    if (!s.measured_at && s.timestamp) s.measured_at = queue::unix(*s.timestamp);
    return s;
}

bool State::same_track(const State& a, const State& b) {
    auto loose = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
        return !x || !y || *x == *y;
    };
    return a.app == b.app && a.title == b.title && a.artist == b.artist && loose(a.album, b.album) &&
           loose(a.id, b.id);
}

json::Value to_json(const Other& other) { return json::write_record(other); }

json::Value to_json(const State& s) { return json::write_sorted(s); }

State read_json(const json::Value& v) {
    auto flag = [&](const char* key) {
        const json::Value* m = member(v, key);
        return m != nullptr && m->is_boolean() && m->get<bool>();
    };
    auto whole = [&](const char* key, std::uint64_t most) -> std::optional<std::uint64_t> {
        const json::Value* m = member(v, key);
        if (m == nullptr || !m->is_number_integer()) return std::nullopt;
        if (!m->is_number_unsigned() && m->get<std::int64_t>() < 0) return std::nullopt;
        if (m->get<std::uint64_t>() > most) return std::nullopt;
        return m->get<std::uint64_t>();
    };
    constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
    State s;
    s.available = flag("available");
    s.playing = flag("playing");
    s.title = text(v, "title");
    s.artist = text(v, "artist");
    s.album = text(v, "album");
    s.duration = number(v, "duration");
    s.elapsed = number(v, "elapsed");
    s.timestamp = text(v, "timestamp");
    s.app = text(v, "app");
    s.track_number = whole("track_number", std::numeric_limits<std::uint64_t>::max());
    s.genre = text(v, "genre");
    s.id = text(v, "id");
    s.artwork = flag("artwork");
    if (auto rate = whole("sample_rate", kU32)) s.sample_rate = static_cast<std::uint32_t>(*rate);
    if (auto depth = whole("bit_depth", kU32)) s.bit_depth = static_cast<std::uint32_t>(*depth);
    if (const json::Value* others = member(v, "others"); others != nullptr && others->is_array()) {
        for (const json::Value& o : *others) {
            Other other;
            other.app = text(o, "app");
            if (const json::Value* rate = member(o, "sample_rate");
                rate != nullptr && rate->is_number_unsigned() && rate->get<std::uint64_t>() <= kU32)
                other.sample_rate = static_cast<std::uint32_t>(rate->get<std::uint64_t>());
            s.others.push_back(std::move(other));
        }
    }
    s.app_name = text(v, "app_name");
    if (const json::Value* id = member(v, "identity"); id != nullptr && id->is_object()) {
        identity::Identity read;
        read.track = text(*id, "track");
        read.album = text(*id, "album");
        read.artist = text(*id, "artist");
        const json::Value* by_name = member(*id, "artist_by_name");
        read.artist_by_name = by_name != nullptr && by_name->is_boolean() && by_name->get<bool>();
        if (const json::Value* c = member(*id, "compilation"); c != nullptr && c->is_boolean()) read.compilation = c->get<bool>();
        const json::Value* pending = member(*id, "pending");
        read.pending = pending != nullptr && pending->is_boolean() && pending->get<bool>();
        read.track_name = text(*id, "track_name");
        read.album_name = text(*id, "album_name");
        read.artist_name = text(*id, "artist_name");
        s.identity = std::move(read);
    }
    if (s.timestamp) s.measured_at = queue::unix(*s.timestamp);
    return s;
}

std::string iso(double seconds) {
    const std::int64_t whole = korvel::saturate<std::int64_t>(std::floor(seconds));
    std::int64_t days = whole / 86400;
    std::int64_t rest = whole % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    const Civil date = civil_from_days(days);
    char out[64];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return out;
}

}  // namespace zov::now_playing

namespace zov::queue {

namespace {

bool all_digits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal integer that may start with "+" (or "-" when allowed).
std::optional<std::int64_t> integer(std::string_view t, bool minus) {
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || (minus && t[0] == '-'))) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (!all_digits(t)) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return negative ? -v : v;
}

// Digits with at most one decimal point, at least one digit.
std::optional<double> decimal(std::string_view t) {
    bool point = false, digit = false;
    for (char c : t) {
        if (c == '.') {
            if (point) return std::nullopt;
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
    if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> unix(std::string_view text) {
    const std::size_t t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    std::string_view date = text.substr(0, t);
    std::string_view time = text.substr(t + 1);

    const std::size_t d1 = date.find('-');
    if (d1 == std::string_view::npos) return std::nullopt;
    const std::size_t d2 = date.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto year = integer(date.substr(0, d1), false);
    auto month = integer(date.substr(d1 + 1, d2 - d1 - 1), false);
    auto day = integer(date.substr(d2 + 1), true);
    if (!year || !month || !day) return std::nullopt;

    double offset = 0;
    if (!text.empty() && text.back() == 'Z') {
        time.remove_suffix(1);
    } else {
        const std::size_t sign = time.find_last_of("+-");
        if (sign == std::string_view::npos) return std::nullopt;
        std::string zone;
        for (char c : time.substr(sign + 1))
            if (c != ':') zone += c;
        if (zone.size() != 4 || !all_digits(zone)) return std::nullopt;
        const int hours = (zone[0] - '0') * 10 + (zone[1] - '0');
        const int minutes = (zone[2] - '0') * 10 + (zone[3] - '0');
        offset = (hours * 60.0 + minutes) * 60.0;
        if (time[sign] == '-') offset = -offset;
        time = time.substr(0, sign);
    }

    const std::size_t c1 = time.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    const std::size_t c2 = time.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    auto hours = integer(time.substr(0, c1), false);
    auto minutes = integer(time.substr(c1 + 1, c2 - c1 - 1), false);
    auto seconds = decimal(time.substr(c2 + 1));
    if (!hours || !minutes || !seconds) return std::nullopt;
    if (*year > 100'000'000 || *month > 1'000'000'000 || *day > 1'000'000'000'000 || *day < -1'000'000'000'000)
        return std::nullopt;  // beyond any calendar the arithmetic below can carry

    // A month outside 1 to 12 moves into the neighbouring years arithmetically.
    std::int64_t m0 = *month - 1;
    std::int64_t y = *year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
    m0 = ((m0 % 12) + 12) % 12;
    const std::int64_t days = now_playing::days_from_civil(y, m0 + 1, 1) + (*day - 1);
    return double(days) * 86400 + double(*hours) * 3600 + double(*minutes) * 60 - offset + *seconds;
}

}  // namespace zov::queue
