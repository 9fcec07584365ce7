#pragma once
// The fixes a Sweep Tune session drafts: marks placed by ear, the bells made from
// them, the draft that holds both (their records are shared, "base/sweep_tune/draft.h")
// and the offer to merge two bells. One reader and one writer per type serve the draft
// commands, the drafting plugin and the session document. Plain values; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/sweep_tune/draft.h"
#include "eq-core/band.h"

namespace zov::sweep_tune {

namespace json = korvel::json;

// The draft's records, shared with the drafting plugin and the application.
using korvel::sweep_tune::Bell;
using korvel::sweep_tune::BellKind;
using korvel::sweep_tune::Draft;
using korvel::sweep_tune::Marks;
using korvel::sweep_tune::Pending;

// Which of a fix's three marks a command sets; only ever read.
enum class Point { start, top, end };

// Holds the draft to the system's limits: at most 8 bells and 100 bands with the
// `base_bands` it builds on, distinct positive ids, every value from 20 Hz to `max_hz`,
// gains within 12 dB, Q from 0.3 to 10. The first failure's sentence.
std::optional<std::string> check(const Draft& draft, std::uint64_t base_bands, double max_hz);

// An offer to merge two bells into one.
struct MergePreview {
    std::array<std::uint32_t, 2> bells{};
    Bell into;
    friend bool operator==(const MergePreview&, const MergePreview&) = default;
};

const char* name(BellKind kind);

BellKind read_bell_kind(const json::Value& value);
Point read_point(const json::Value& value);
Marks read_marks(const json::Value& value);
Pending read_pending(const json::Value& value);
Bell read_bell(const json::Value& value);
MergePreview read_merge(const json::Value& value);

// Every member written, absent ones as null.
json::Value to_json(const Marks& marks);
json::Value to_json(const Pending& pending);
json::Value to_json(const Bell& bell);
json::Value to_json(const Draft& draft);
json::Value to_json(const MergePreview& merge);

// A bell as the band that plays it: a peak at the bell's frequency, gain and Q, its
// bandwidth in octaves from Q, on every channel.
korvel::eq::Band band(const Bell& bell);

}  // namespace zov::sweep_tune
