/*
 * Reads the limiter's settings from JSON in two steps: `read` throws on a wrong shape or an
 * unknown field but copies the three value fields unjudged, and `refusal` then tests their kinds
 * and ranges. LimiterPlugin::handle keeps the result only when both pass, so a refused request
 * never replaces the settings in force.
 */
#include "plugins/limiter/settings.h"

#include <array>
#include <cmath>
#include <string_view>

namespace korvel_limiter {
namespace json = korvel::json;
namespace {

constexpr std::array<std::string_view, 4> kFields = {"enabled", "extra_loudness_db",
                                                      "dynamic_bass", "bass_boost_db"};

double as_db(const json::Value& value) noexcept {
    return value.is_number() ? value.get<double>() : 0.0;
}

std::string expected_fields() {
    std::string out;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (i > 0) out += i + 1 == kFields.size() ? " or " : ", ";
        out += "`" + std::string(kFields[i]) + "`";
    }
    return out;
}

}  // namespace

bool extra_loudness_ok(double db) noexcept {
    if (!(db >= 0.0 && db <= 3.0)) return false;  // NaN fails here
    const double tenths = 10.0 * db;
    // Tenths such as 0.1 have no exact binary form, so the distance to the nearest whole tenth
    // gets a tolerance: 1.3 gives about 13 and passes, while 1.25 gives 12.5, half a step away,
    // and fails.
    return std::fabs(std::round(tenths) - tenths) < 1e-6;
}

Settings Settings::read(const json::Value& value) {
    Settings s;
    s.extra_loudness_db = 0.0;
    s.dynamic_bass = false;
    s.bass_boost_db = 0.0;
    // Runs parallel to kFields, so a new or moved field must change both. Slot 0 is null because
    // `enabled` is a plain bool set on its own; the loops that write through the slots start at 1.
    json::Value* slots[] = {nullptr, &s.extra_loudness_db, &s.dynamic_bass, &s.bass_boost_db};
    if (value.is_array()) {
        if (value.empty()) throw json::Error("invalid length 0, expected the settings `enabled` first");
        // This bound also keeps the copy loop below inside `slots`.
        if (value.size() > kFields.size())
            throw json::Error("invalid length " + std::to_string(value.size()) +
                              ", expected at most 4 settings");
        s.enabled = json::to_bool(value[0], kFields[0]);
        for (std::size_t i = 1; i < value.size(); ++i) *slots[i] = value[i];
        return s;
    }
    json::expect_object(value, "the limiter's settings");
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool known = false;
        for (std::string_view field : kFields) known = known || it.key() == field;
        if (!known)
            throw json::Error("unknown field `" + it.key() + "` in the settings, expected " +
                              expected_fields());
    }
    s.enabled = json::to_bool(json::need(value, kFields[0]), kFields[0]);
    for (std::size_t i = 1; i < kFields.size(); ++i)
        if (const json::Value* member = json::find(value, kFields[i])) *slots[i] = *member;
    return s;
}

std::optional<std::string> Settings::refusal() const {
    if (!extra_loudness_db.is_number() || !extra_loudness_ok(extra_loudness_db.get<double>()))
        return "extra_loudness_db must be 0 to 3 dB in 0.1 dB steps";
    if (!dynamic_bass.is_boolean()) return "dynamic_bass must be true or false";
    // An integer held as unsigned cannot be negative, so it passes without conversion; other
    // numbers go through the comparison, which NaN fails.
    const bool boost_ok = bass_boost_db.is_number_unsigned() ||
                          (bass_boost_db.is_number() && bass_boost_db.get<double>() >= 0.0);
    if (!boost_ok) return "bass_boost_db must be a number of dB, 0 or more";
    return std::nullopt;
}

bool Settings::dynamic_bass_on() const noexcept {
    return dynamic_bass.is_boolean() && dynamic_bass.get<bool>();
}

double Settings::bass_cut_cap_db() const noexcept {
    if (!dynamic_bass_on()) return 0.0;
    return as_db(extra_loudness_db) + as_db(bass_boost_db);
}

}  // namespace korvel_limiter
