/*
 * Reads the length of a run from the environment and falls back to the full length for a value it
 * can't take whole.
 */
#include "app/measurement/room_run_length.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "eq-core/measurement_noise.h"

namespace korvel::app {

double roomRunSecondsFrom(const char* text) {
    if (text == nullptr) return kRoomRunSeconds;
    const std::string_view digits(text);
    long long ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // Rounded up, so that the shortest length still covers a whole noise period.
    const auto shortest = static_cast<long long>(std::ceil(1000 / eq::measurement_noise::kLineHz));
    const auto longest = static_cast<long long>(kRoomRunSeconds * 1000);
    // Parsing must reach the end of the text: "5000ms" stops at the m and is refused.
    if (error != std::errc() || end != digits.data() + digits.size() || ms < shortest || ms > longest)
        return kRoomRunSeconds;
    return static_cast<double>(ms) / 1000;
}

double roomRunSeconds() {
    static const double seconds = roomRunSecondsFrom(std::getenv("KORVEL_ROOM_RUN_MS"));
    return seconds;
}

}  // namespace korvel::app
