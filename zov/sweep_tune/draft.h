#pragma once
// The fixes a Sweep Tune session drafts: marks placed by ear, the bells made from
// them, the draft that holds both and the offer to merge two bells. One reader and one
// writer per type serve the draft commands, the drafting plugin and the session
// document. Plain values; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "eq-core/band.h"

namespace zov::sweep_tune {

namespace json = korvel::json;

enum class BellKind { peak, dip };
// Which of a fix's three marks a command sets; only ever read.
enum class Point { start, top, end };

// The marked frequencies of a finished fix, in Hz.
struct Marks {
    double start = 0.0;
    std::optional<double> top;
    double end = 0.0;
    friend bool operator==(const Marks&, const Marks&) = default;
};

// The fix being marked; its marks arrive one at a time.
struct Pending {
    BellKind kind = BellKind::peak;
    std::optional<double> start, top, end;
    friend bool operator==(const Pending&, const Pending&) = default;
};

// One correction bell; commands name it by `id`.
struct Bell {
    std::uint32_t id = 0;
    BellKind kind = BellKind::peak;
    std::optional<Marks> marks;
    double frequency = 1000.0;  // Hz
    double gain = 0.0;          // dB
    double q = 1.0;
    // Every member equal, floats numerically (NaN equals nothing).
    friend bool operator==(const Bell&, const Bell&) = default;
};

struct Draft {
    std::optional<Pending> pending;
    std::vector<Bell> bells;
    friend bool operator==(const Draft&, const Draft&) = default;

    // Holds the draft to the system's limits: at most 8 bells and 100 bands with the
    // `base_bands` it builds on, distinct positive ids, every value from 20 Hz to
    // `max_hz`, gains within 12 dB, Q from 0.3 to 10. The first failure's sentence.
    std::optional<std::string> check(std::uint64_t base_bands, double max_hz) const;
};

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
