#pragma once
// Sample-rate switching: the rate that the installed plugins ask for the playing track,
// kept as one pending ask that the "rates" thread carries out when it falls due, at
// least 3 s after the last switch. One record per daemon, behind its own lock, with a
// condition variable that the writer of an ask signals.

#include <chrono>
#include <optional>
#include <string>

namespace zov::rates {

using Instant = std::chrono::steady_clock::time_point;

// Two switches are at least this far apart.
inline constexpr std::chrono::seconds kSpacing{3};
// How often the thread looks while a paused player waits to be resumed.
inline constexpr std::chrono::milliseconds kPoll{50};

// One rate wish.
struct RateAsk {
    std::optional<std::string> output;            // the output it was made for
    std::optional<std::chrono::nanoseconds> idle;  // an idle return: due this long after, only while nothing plays
    std::optional<std::chrono::nanoseconds> pause; // pause the player; resume this long after the switch
    double rate = 0.0;                             // Hz
    bool give_back = false;                        // the graph's own rate again, for whatever output plays
    friend bool operator==(const RateAsk&, const RateAsk&) = default;
};

struct Rates {
    std::optional<RateAsk> pending;
    Instant due{};                    // when `pending` may be carried out
    std::optional<Instant> last_switch;
    // The plugin whose ask for a track came last: its rate is the graph's to take back
    // once that plugin goes off.
    std::optional<std::string> asked_by;

    // Records a new ask; repeating the pending idle return does not postpone it.
    void ask(RateAsk next, Instant now);
    // When the pending ask may go: its due time, held back to 3 s after the last switch.
    Instant effective_due() const;
};

// A rate as the log shows it: the shortest decimal that reads back the same ("96000").
std::string rate_text(double hz);

}  // namespace zov::rates
