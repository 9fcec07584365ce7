#pragma once
// The values a Sweep Tune draft is made of, as the plugin reads them from the daemon's
// drafting request and writes them into its reply: the marks of a fix, the fix being
// marked, the bells, the draft and a merge offer.
//
// A peak is a range that sounds too loud and gets a cut; a dip sounds too quiet and
// gets a lift. Plain values; any thread but the audio thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace korvel_sweep_tune {

enum class Kind { peak, dip };

struct Marks {
    double start = 0.0;  // Hz
    std::optional<double> top;
    double end = 0.0;
};

struct Pending {
    Kind kind = Kind::peak;
    std::optional<double> start, top, end;  // Hz, each absent until marked
};

struct Bell {
    std::uint32_t id = 0;
    Kind kind = Kind::peak;
    std::optional<Marks> marks;
    double frequency = 1000.0;  // Hz
    double gain = 0.0;          // dB
    double q = 1.0;
};

struct Draft {
    std::optional<Pending> pending;
    std::vector<Bell> bells;
};

struct MergePreview {
    std::uint32_t first = 0, second = 0;  // the ids of the two bells
    Bell into;
};

// Readers throw korvel::json::Error with a sentence naming the member at fault.
Kind read_kind(const korvel::json::Value& value, const char* key);
Marks read_marks(const korvel::json::Value& value);
Draft read_draft(const korvel::json::Value& value);

korvel::json::Value to_json(const Bell& bell);
// The reply's one action: {"type": "sweep_tune_draft", "pending", "bells", "merge"},
// "merge" only when there is an offer.
korvel::json::Value draft_action(const Draft& draft, const std::optional<MergePreview>& merge);

}  // namespace korvel_sweep_tune
