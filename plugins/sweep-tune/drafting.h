#pragma once
// How a Sweep Tune command changes a draft.
//
// - "mark" places the start, top or end of the fix being marked. Marking a start while
//   the fix has one begins a new fix; a fix of the other kind is dropped for the new
//   one. Once a fix has its start and its end it becomes a bell and stops being marked.
// - A bell made from marks sits at the top mark (at the marks' geometric middle without
//   one) with the marks' span as its bandwidth between half-gain points; a peak starts
//   as a 4 dB cut, a dip as a 3 dB lift.
// - "add" makes a bell from a set of marks, "add_manual" from a frequency and a Q;
//   "edit" changes the given values of a bell, "edit_marks" its marks (its frequency
//   and Q follow them); "kind" turns a cut into a lift of the same size or back (a lift
//   only when "confirmed"); "delete" removes a bell; "clear_marks" drops the fix being
//   marked.
// - "merge" of two bells of one kind gives one bell spanning both, at the stronger
//   one's frequency and gain, in the place and with the id of the earlier one: offered
//   without "accept", made with it.
// New bells get the id after the largest in the draft. A command that would leave the
// draft outside what the daemon accepts (more than 8 bells, 100 bands with the
// correction, frequencies outside 20 Hz to the output's highest, gains beyond 12 dB,
// Q outside 0.3 to 10) is refused with a sentence, and so is one naming no bell of the
// draft.
//
// Pure functions; any thread but the audio thread.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "base/json_fwd.h"
#include "plugins/sweep-tune/draft.h"

namespace korvel_sweep_tune {

inline constexpr double kPeakCutDb = -4.0;
inline constexpr double kDipLiftDb = 3.0;

struct Limits {
    std::size_t base_bands = 0;  // bands of the correction the draft builds on
    double max_hz = 20000.0;     // the output's highest usable frequency
};

struct Drafted {
    Draft draft;
    std::optional<MergePreview> merge;
};

// The new draft (and merge offer), or the refusal. Throws korvel::json::Error when the
// command's members do not read.
std::variant<Drafted, std::string> apply(const Draft& draft, const korvel::json::Value& command, const Limits& limits);

}  // namespace korvel_sweep_tune
