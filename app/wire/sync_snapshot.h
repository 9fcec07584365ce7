#pragma once
// The daemon's sync snapshot: the synced auto-preset assignments and settings with the
// daemon's stamp on each key, as GET /sync/state serves it and the "sync" event carries
// it. It is read strictly: a document that is in any way not this shape is refused whole,
// so the iCloud sync never works from a partial or misread snapshot.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_fwd.h"

namespace korvel::app {

// A refused sync document; what() says what was wrong, never the document.
class SyncInvalid : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SyncToken {
    std::int64_t revision = 0;
    std::optional<std::string> operation;  // a UUID
    bool operator==(const SyncToken&) const = default;
};
struct SyncAssignment {
    std::optional<std::string> preset;  // none: the key is not assigned
    SyncToken token;
    bool operator==(const SyncAssignment&) const = default;
};
// A synced setting's value: a switch, or a crossfeed level ("off", "light", "medium",
// "strong").
using SyncValue = std::variant<bool, std::string>;
struct SyncSetting {
    std::optional<SyncValue> value;
    bool available = false;
    SyncToken token;
    bool operator==(const SyncSetting&) const = default;
};

struct SyncSnapshot {
    std::string epoch;  // 32 lowercase hex digits
    std::int64_t revision = 0;
    std::int64_t absenceRevision = 0;  // stands for every assignment key not listed
    bool assignmentsAvailable = false;
    // Scope ("track", "album", "artist") to key to assignment; keys verbatim.
    std::map<std::string, std::map<std::string, SyncAssignment>> assignments;
    // Field ("advanced.matched", "advanced.level_match", "crossfeed.level",
    // "limiter.enabled", "linear_phase.enabled") to setting.
    std::map<std::string, SyncSetting> settings;
    bool operator==(const SyncSnapshot&) const = default;

    // Reads a sync state document; throws `SyncInvalid`, or the JSON reader's error for a
    // missing key, a wrong kind or text that is not JSON.
    static SyncSnapshot decode(std::string_view text);
    static SyncSnapshot read(const korvel::json::Value& document);
};

}  // namespace korvel::app
