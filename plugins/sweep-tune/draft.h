#pragma once
// The values a Sweep Tune draft is made of (their records are shared,
// "base/sweep_tune/draft.h"), as the plugin reads them from the daemon's drafting request
// and writes them into its reply, and the plugin's merge offer. Plain values; any thread
// but the audio thread.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_fwd.h"
#include "base/sweep_tune/draft.h"

namespace korvel_sweep_tune {

// The draft's records, shared with the daemon and the application.
using Kind = korvel::sweep_tune::BellKind;
using korvel::sweep_tune::Bell;
using korvel::sweep_tune::Draft;
using korvel::sweep_tune::Marks;
using korvel::sweep_tune::Pending;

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
