#pragma once
// The limiter's settings as the daemon sends them in a "configure" request, and the one
// test of an extra-loudness value, shared with the daemon's store.

#include <optional>
#include <string>

#include "base/json.h"

namespace korvel_limiter {

// True for 0 to 3 dB in 0.1 dB steps (within 1e-6 of a step); false for NaN.
bool extra_loudness_ok(double db) noexcept;

// The three value fields keep the JSON value as it came, so that a wrong kind can be
// refused with the limiter's own sentence after decoding.
struct Settings {
    bool enabled = false;
    korvel::json::Value extra_loudness_db = nullptr;
    korvel::json::Value dynamic_bass = nullptr;
    korvel::json::Value bass_boost_db = nullptr;

    // An object with `enabled` (required) and at most the three other fields, or an
    // array of the values in that order. Missing fields take 0.0, false and 0.0.
    // Throws korvel::json::Error naming the problem.
    static Settings read(const korvel::json::Value& value);

    // The sentence of the first check that fails, or nothing when all pass.
    std::optional<std::string> refusal() const;

    // Dynamic bass runs exactly when `dynamic_bass` is JSON true.
    bool dynamic_bass_on() const noexcept;
    // How far dynamic bass may cut, in dB: extra loudness plus bass boost while dynamic
    // bass is on (a field that is not a number counts 0), else 0.
    double bass_cut_cap_db() const noexcept;
};

}  // namespace korvel_limiter
