/*
 * The session helpers take the time as an argument and read no clock; constructing the table does,
 * through its run id.
 */
#include "zov/sweep_tune/session.h"

#include <algorithm>
#include <cmath>

#include "zov/sweep_tune/rules.h"

namespace zov::sweep_tune {

const char* title(Kind kind) { return kind == Kind::sweep_tune ? "Sweep Tune" : "Sound check"; }

bool Session::mac_present(Instant now) const { return mac_seen_at && now < *mac_seen_at + kPresence; }

bool Session::phone_present(Instant now) const { return sustained_at && now < *sustained_at + kPresence; }

// Two empty ids compare equal, so the computer owns the session it opened.
bool Session::owned_by(const Caller& caller) const { return owner.phone == caller.phone; }

double ceiling_db(OutputKind kind) { return kind == OutputKind::Headphones ? -20.0 : -12.0; }

double bass_step_hz(std::uint64_t seconds) {
    static constexpr double steps[] = {200, 160, 125, 100, 80, 63, 50, 40, 31.5, 25, 20};
    return steps[std::min<std::uint64_t>(seconds, 10)];
}

// Equal times cover equal ratios: with max_hz 20000, 15 s gives about 632 Hz.
double sweep_hz(double max_hz, double seconds) {
    return 20.0 * std::pow(max_hz / 20.0, std::clamp(seconds / 30.0, 0.0, 1.0));
}

// 250 Hz already counts as middle, 4000 Hz as high.
Zone zone(double hz) { return hz < 250.0 ? Zone::low : hz < 4000.0 ? Zone::middle : Zone::high; }

Sessions::Sessions() = default;

}  // namespace zov::sweep_tune
