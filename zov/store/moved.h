#pragma once
// The raise in force on an output under Keep full volume, as its record in the store
// keeps it ("moved" of the output's record under "zov.outputs"), so that a raise
// outlives a crash or a quit and the next start can undo it. Plain values; any thread.

#include <optional>

#include "base/json_fwd.h"

namespace zov::gain_move {

struct Moved {
    double db = 0.0;  // how far the raise lies above the user's level
    double at = 0.0;  // the highest level in dB the device may have been raised to
    bool muted_by_zov = false;
    friend bool operator==(const Moved&, const Moved&) = default;
};

// The Moved under "moved" of an output's record: an object with "db" and "at" (any
// numbers) and an optional boolean "muted_by_zov", or an array [db, at] or
// [db, at, muted_by_zov]. None when the record, the key or a readable value is missing.
std::optional<Moved> recorded(const korvel::json::Value* record);

}  // namespace zov::gain_move

namespace zov::gain_move {

// The user switched Keep full volume on: "gain_moving" is JSON true.
bool opted_in(const korvel::json::Value* record);
// The output passed the probe: "gain_moving_probed" is the integer 1 (1.0 is not).
bool probed(const korvel::json::Value* record);
// {"db", "at", "muted_by_zov"}, a non-finite number as null.
korvel::json::Value moved_to_json(const Moved& moved);
// Keep full volume counts as on for an output's record when it is switched on and
// probed, or while a raise is recorded for it.
bool keeps_full_volume(const korvel::json::Value* record);

}  // namespace zov::gain_move
