#pragma once
// Conditional writes of one synced target (POST /sync/settings, POST and DELETE
// /sync/assignments). A write names the epoch and the target's revision it last read
// and an operation id; it lands only while both still hold, and a write whose
// operation already stands on its target is answered again without a change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "zov/store/store.h"
#include "zov/support/status_text.h"

namespace zov {

// 2^53: revisions a client reads as a double stay exact below it.
inline constexpr std::uint64_t kMaxSyncRevision = 9007199254740992ull;

struct SyncWrite {
    std::string kind;  // "track", "album", "artist" or "setting"
    std::string key;   // the assignment key or the setting's name
    // The preset id as a JSON string (assignment set), none (assignment delete), or
    // the setting's new value.
    std::optional<json::Value> value;
    std::string epoch;  // 32 lowercase hex characters
    std::uint64_t expected_revision = 0;
    std::string operation;  // a UUID

    // Reads a request: `method` "POST" or "DELETE", `route` "settings" or
    // "assignments". A refusal is 400 with a sentence, or the coded 428 (whose body is
    // left in the reply-body slot).
    static std::variant<SyncWrite, StatusText> parse(std::string_view method, std::string_view route,
                                                     std::string_view body);

    // Nothing when the store's epoch and the target's token are the ones the write
    // names; else the coded 412 "stale_precondition" (body in the reply-body slot).
    std::optional<StatusText> check(const Store& store) const;
    // The reply of a write that `store` took at `revision`, members in byte order.
    json::Value receipt(const Store& store, std::uint64_t revision) const;
    // True when this very write already stands on its target: same epoch, the token
    // carries this operation and the target's value is the write's value.
    bool repeats(const Store& store) const;

    // The plugin whose settings the write changes; none for the advanced flags.
    std::optional<std::string_view> plugin() const;
    // Applies the write to that plugin's settings object (assignments: the
    // "context-eq" maps; settings: the plugin's member).
    void change_settings(json::Value& settings) const;
    // Applies an advanced write to the next store and resolves every automatic preamp
    // again at `sample_rate_hz`.
    void change_advanced(Store& next, double sample_rate_hz) const;
};

// A UUID in text form as sync writes take it: 8-4-4-4-12 hex digits of either case
// with a version 1 to 8 and an RFC variant, or the all-zero or lowercase all-f texts.
bool is_sync_uuid(std::string_view text);

}  // namespace zov
