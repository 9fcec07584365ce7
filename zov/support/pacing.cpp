/*
 * Holds one process-wide set of durations. read_pacing overwrites it from environment variables
 * through read_ms, and pacing hands out a reference to that same object, which no lock guards.
 */
#include "zov/support/pacing.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zov {

namespace {

Pacing PACING;

// A whole number of milliseconds from 1 up to the default; the default otherwise.
std::chrono::milliseconds read_ms(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    std::string_view digits(text);
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number: "500ms" stops early at the "m", and an overflowing value
    // sets the error. With a default of 3000, "3000" is taken, while "0" and "3001" fall back.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1 || value > fallback.count()) {
        return fallback;
    }
    return std::chrono::milliseconds(value);
}

}  // namespace

const Pacing& pacing() { return PACING; }

std::string in_seconds(std::chrono::milliseconds length) {
    // Whole seconds print as an integer, 3000 as "3"; other lengths go through %g, which drops
    // trailing zeros, so 1500 gives "1.5".
    if (length.count() % 1000 == 0) return std::to_string(length.count() / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(length.count()) / 1000.0);
    return text;
}

void read_pacing() {
    // The upper limits come from a fresh Pacing, not from PACING, so a second call is not capped
    // by values the first one shortened.
    const Pacing defaults;
    PACING.keep_alive = read_ms("ZOV_KEEP_ALIVE_MS", defaults.keep_alive);
    PACING.keep_app_tick = read_ms("ZOV_KEEP_APP_TICK_MS", defaults.keep_app_tick);
    PACING.hold_lease = read_ms("ZOV_HOLD_LEASE_MS", defaults.hold_lease);
    PACING.draft_lease = read_ms("ZOV_DRAFT_LEASE_MS", defaults.draft_lease);
    PACING.audition_lease = read_ms("ZOV_AUDITION_LEASE_MS", defaults.audition_lease);
    PACING.sweep_session_lease = read_ms("ZOV_SWEEP_SESSION_LEASE_MS", defaults.sweep_session_lease);
    PACING.measure_action_gap = read_ms("ZOV_MEASURE_ACTION_GAP_MS", defaults.measure_action_gap);
    PACING.measure_authorization = read_ms("ZOV_MEASURE_AUTHORIZATION_MS", defaults.measure_authorization);
    PACING.idle_return = read_ms("ZOV_IDLE_RETURN_MS", defaults.idle_return);
    PACING.plugin_load = read_ms("ZOV_PLUGIN_LOAD_MS", defaults.plugin_load);
    PACING.plugin_configure = read_ms("ZOV_PLUGIN_CONFIGURE_MS", defaults.plugin_configure);
    PACING.plugin_fit = read_ms("ZOV_PLUGIN_FIT_MS", defaults.plugin_fit);
}

}  // namespace zov
