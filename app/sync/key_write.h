#pragma once
// One value the key sync carries for a synced key, as the key ledger, the records of the
// shared folder and the daemon's conditional writes hold it: an auto-preset assignment
// made or removed, one of the five synced settings set, or the graph colours chosen.
// Also the wire names of the synced settings and scopes, and the object forms of a key
// and a write in the application's own files (one member naming the case).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/store/store_services.h"
#include "app/wire/sync_snapshot.h"
#include "base/json.h"

namespace korvel::app {

// The synced settings in the order every loop over them runs.
inline constexpr std::array<SyncField, 5> kSyncFields = {SyncField::matched, SyncField::levelMatch, SyncField::crossfeed,
                                                         SyncField::limiter, SyncField::linearPhase};

// "advanced.matched", "advanced.level_match", "crossfeed.level", "limiter.enabled",
// "linear_phase.enabled"; none for any other text.
std::string syncFieldName(SyncField field);
std::optional<SyncField> syncFieldNamed(std::string_view name);
// "track", "album", "artist"; none for any other text.
std::string syncScopeName(ContextScope scope);
std::optional<ContextScope> syncScopeNamed(std::string_view name);
// Whether the value is of the kind the field takes (a level for the crossfeed, a switch
// for the rest).
bool syncValueFits(const SyncValue& value, SyncField field);
// A switch or one of the four crossfeed level words; throws json::Error otherwise.
SyncValue readSyncValue(const json::Value& value, std::string_view what);
json::Value writeSyncValue(const SyncValue& value);

struct KeyWrite {
    enum class Kind { assign, unassign, set, colours };
    Kind kind = Kind::assign;
    ContextScope scope = ContextScope::track;  // an assignment's
    std::string key;                           // an assignment's, never empty
    std::string preset;                        // an assign's
    SyncField field = SyncField::limiter;      // a set's
    SyncValue value = false;                   // a set's
    std::string colours;                       // "one" or "perBand"
    bool operator==(const KeyWrite&) const = default;

    static KeyWrite assign(ContextScope scope, std::string key, std::string preset);
    static KeyWrite unassign(ContextScope scope, std::string key);
    static KeyWrite set(SyncField field, SyncValue value);
    static KeyWrite coloursOf(std::string scheme);

    SyncTarget target() const;
    // The store's view of it.
    SyncWrite view() const;

    // {"assign": {"_0": scope, "key": k, "preset": p}}, {"unassign": {...}},
    // {"set": {"_0": field, "_1": value}}, {"colours": {"_0": scheme}}.
    json::Value toJson() const;
    static KeyWrite fromJson(const json::Value& value);
};

// {"assignment": {"_0": scope, "_1": key}}, {"setting": {"_0": field}}, {"graphColours": {}}.
json::Value targetJson(const SyncTarget& target);
SyncTarget targetFromJson(const json::Value& value);
// The text that orders keys in every walk over them: assignments (by scope name, then
// key), then the graph colours, then settings (by case name).
std::string targetText(const SyncTarget& target);

// Of an object in the one-member form, the member naming a case: exactly one of `cases`
// must be present (other members are ignored), else "Invalid number of keys found,
// expected one.".
std::string oneCase(const json::Value& object, std::initializer_list<std::string_view> cases);

}  // namespace korvel::app
