#pragma once
// The tone stage's settings (the plugin map's "tone" member; POST /plugins/tone), the
// field groups that fit them to older tone plugins, and the built-in starting points.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/json/keys.h"

namespace korvel::app {

// No member is required, checked or clamped on either side.
struct ToneSettings {
    std::optional<bool> enabled;
    std::optional<double> tilt;     // dB, negative is darker
    std::optional<double> pivotHz;  // where the tilt turns
    std::optional<double> bass;     // dB
    std::optional<double> bassHz;
    std::optional<double> bassSlope;  // dB per octave
    std::optional<double> mid;        // dB
    std::optional<double> midHz;
    std::optional<double> midWidth;
    std::optional<double> treble;  // dB
    std::optional<double> trebleHz;
    std::optional<double> trebleSlope;  // dB per octave
    std::optional<double> mid2;         // dB, the second bell
    std::optional<double> mid2Hz;
    std::optional<double> mid2Width;
    std::optional<double> bassQ;
    std::optional<double> trebleQ;
    bool operator==(const ToneSettings&) const = default;

    using Field = std::optional<double> ToneSettings::*;
    // The fourteen numeric members but the two Qs, in order.
    static const std::array<Field, 14> fields;
    // What tone plugins from 1.2.0 know beyond the oldest ones.
    static const std::array<Field, 4> pivotFields;
    // What tone plugins from 1.3.0 know beyond those.
    static const std::array<Field, 5> secondBellFields;
    // The value `filled` puts into an absent member of `fields`.
    static double defaultOf(Field field);

    // Absent members of `fields` set to their defaults; the rest untouched.
    ToneSettings filled() const;
    ToneSettings withoutSecondBell() const;
    // Only what the oldest tone plugins know.
    ToneSettings withoutPivot() const;

    // Whether a dotted version is at least `minimum`; an absent or malformed version is not.
    static bool version(const std::optional<std::string>& version, std::span<const std::int64_t> minimum);
};

// The body of POST /plugins/tone: the settings, and with `clears` an explicit null for
// each second-bell member they leave absent, so the daemon forgets it.
struct ToneRequest {
    ToneSettings settings;
    bool clears = false;

    enum class Cleared { mid2, mid2Hz, mid2Width, bassQ, trebleQ };
    static constexpr std::array<Cleared, 5> allCleared = {Cleared::mid2, Cleared::mid2Hz, Cleared::mid2Width,
                                                          Cleared::bassQ, Cleared::trebleQ};
    static std::string_view rawValue(Cleared c);  // the member's name
    static std::string_view wireKey(Cleared c);
    static std::optional<Cleared> cleared(std::string_view raw);
};

struct TonePreset {
    std::string name;  // also its identity
    std::string help;
    ToneSettings settings;
    bool operator==(const TonePreset&) const = default;

    static const std::vector<TonePreset>& all();
    // The first preset the settings equal (within 1e-6, absent counting as 0) over the
    // filled `fields`; none when a Q is set.
    static const TonePreset* matching(const ToneSettings& settings);
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(ToneSettings,
    key("enabled", &T::enabled), key("tilt", &T::tilt), key("pivot_hz", &T::pivotHz), key("bass", &T::bass),
    key("bass_hz", &T::bassHz), key("bass_slope", &T::bassSlope), key("mid", &T::mid), key("mid_hz", &T::midHz),
    key("mid_width", &T::midWidth), key("treble", &T::treble), key("treble_hz", &T::trebleHz),
    key("treble_slope", &T::trebleSlope), key("mid2", &T::mid2), key("mid2_hz", &T::mid2Hz),
    key("mid2_width", &T::mid2Width), key("bass_q", &T::bassQ), key("treble_q", &T::trebleQ));
template <>
struct Coding<ToneRequest> {
    static Value write(const ToneRequest& r, const Path& path);
};

// Their readers and writers are compiled once, in tone.cpp.
extern template struct RecordCoding<ToneSettings>;

}  // namespace korvel::app::json
