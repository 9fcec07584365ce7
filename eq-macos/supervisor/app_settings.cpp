// The daemon's per-app settings: the levels of apps and whether levelling is on.
// Both only store and wake the supervisor, whose apps pass places apps on slots.

#include "eq-macos/supervisor/system_eq.h"

namespace korvel::engine {

void SystemEq::set_app_volumes(std::map<std::string, Level> volumes) {
    Supervised& s = *supervised_;
    ++s.app_level_changes;
    {
        std::lock_guard lock(s.app_volumes.mutex);
        if (s.given_levels.size() + volumes.size() > Supervised::kMostGivenLevels) s.given_levels.clear();
        for (const auto& [id, level] : volumes) s.given_levels.insert(id);
        std::swap(s.app_volumes.value, volumes);
    }
    volumes.clear();  // the old map is freed outside the lock
    if (s.sender) s.sender->send(Msg::Apps);
}

void SystemEq::set_app_leveling(bool on) {
    Supervised& s = *supervised_;
    if (s.leveling.exchange(on) != on && s.sender) s.sender->send(Msg::Apps);
}

}  // namespace korvel::engine
