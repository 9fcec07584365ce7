/*
 * Searches the plugins' replies from last to first and answers with the first usable action, so a
 * later request overrides an earlier one. An unusable action does not end the search: with 96000
 * asked first and then 44100 with "idle_s" -1, the answer is 96000. The helper `duration`
 * separates an absent time from an unreadable one through `readable`, which it sets afresh on each
 * call.
 */
#include "zov/outputs/sample_rate_asked.h"

#include <cmath>
#include <string>

#include "base/saturate.h"

namespace zov {

namespace json = korvel::json;

namespace {

// None for a value that is not a duration; absent stays absent (`given` false).
std::optional<std::chrono::nanoseconds> duration(const json::Value* seconds, bool& readable) {
    readable = true;
    if (seconds == nullptr || seconds->is_null()) return std::nullopt;
    const double s = seconds->is_number() ? seconds->get<double>() : std::nan("");
    // Negated so that not-a-number, which also stands for a non-number here, fails too.
    if (!(s >= 0.0) || s >= 18446744073709551616.0) {
        readable = false;
        return std::nullopt;
    }
    if (s < std::ldexp(1.0, -31)) return std::chrono::nanoseconds(0);
    // From about 9.2e9 s the nanoseconds no longer fit 64 bits, hence the saturating conversion.
    return std::chrono::nanoseconds(korvel::saturate<std::int64_t>(std::nearbyint(static_cast<long double>(s) * 1e9L)));
}

}  // namespace

std::optional<AskedRate> sample_rate_asked(const std::vector<TellAction>& replies) {
    for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
        if (!it->action.is("set_sample_rate")) continue;
        const json::Value* rate = it->action.member("rate");
        if (rate == nullptr || !rate->is_number()) continue;
        const double hz = rate->get<double>();
        if (!(hz > 0.0) || !std::isfinite(hz)) continue;
        bool readable = true;
        auto idle = duration(it->action.member("idle_s"), readable);
        if (!readable) continue;
        auto pause = duration(it->action.member("pause_s"), readable);
        if (!readable) pause.reset();
        return AskedRate{hz, idle, pause};
    }
    return std::nullopt;
}

}  // namespace zov
