#pragma once
// Which app occupies which per-app slot. An app gets a slot of its own when it is
// turned down or muted, when it is a call while the software volume is below unity
// (its sound must bypass the equaliser but keep that volume), or, while levelling is
// on, to keep it ready (an app playing in the global tap first, then the silent ones
// most recently active); a call that needs no slot plays around the engine.
//
// Threads: any (a pure function of its inputs); the supervisor plans.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "eq-macos/apps/tracker.h"
#include "eq-macos/volume/volume.h"

namespace korvel::engine::apps {

inline constexpr std::size_t kMaxSlots = 8;

// One slot's occupant.
struct Held {
    std::string id;
    double gain = 1.0;      // the app's own gain (linear)
    std::uint8_t mode = 1;  // 1 through the equaliser, 2 around it (a call)
    friend bool operator==(const Held&, const Held&) = default;
};

struct Plan {
    std::vector<std::optional<Held>> held;  // one per slot; none: an empty slot
    std::vector<std::string> direct;        // calls that play around the engine, by id
    std::vector<std::string> unplaced;      // need a slot for their volume or call, have none
    std::vector<std::string> waiting;       // levelling would place them; only a build reads it
};

// What the plan starts from.
struct PlanInput {
    const Groups* groups = nullptr;
    const std::map<std::string, Level>* volumes = nullptr;
    // The apps the user has given a level, at unity too (none: those of `volumes`).
    const std::set<std::string>* given_levels = nullptr;
    std::vector<std::optional<std::string>> current;  // each slot's holder, in slot order
    bool leveling = false;
    double software_gain = 1.0;
    std::size_t capacity = kMaxSlots;
};

// The app's own gain from its level: 1.0 without one.
double app_gain(const std::map<std::string, Level>& volumes, const std::string& id);

Plan plan(const PlanInput& input);

}  // namespace korvel::engine::apps
