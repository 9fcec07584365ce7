// The supervisor's work on apps: scanning the processes, deciding whether per-app
// levels keep an engine in use, choosing a new engine's slots, placing apps on a
// running engine's slots and reporting the app list to the daemon.

#include <algorithm>
#include <stdexcept>

#include "eq-macos/supervisor/listeners.h"
#include "eq-macos/supervisor/supervised.h"
#include "eq-macos/support/log.h"

namespace korvel::engine {

namespace {

constexpr audio::Nanos kLevelingHold = std::chrono::seconds(10);
// While apps are levelled or one is turned down, an engine has every slot it may use
// from the start: an engine rebuilt for one more slot stops every app's sound for the
// moment the new one takes to start, so a program taking a slot of its own would be
// heard in every other one.
constexpr std::size_t kLevelingSlots = apps::kMaxSlots;

apps::Tracker::Listening listening(Supervised& s) { return {&apps_changed, s.sender}; }

// What the plan needs of an engine: its slots, all of them while levelling.
std::size_t needed(const apps::Plan& plan, bool leveling) {
    return leveling ? std::max(plan.held.size(), kLevelingSlots) : plan.held.size();
}

const std::vector<audio::ObjectId>& group_objects(const apps::Groups& groups, const std::string& id) {
    auto it = groups.find(id);
    if (it == groups.end()) throw std::logic_error("no group for the app " + id);
    return it->second.objects;
}

}  // namespace

bool Supervised::scan_apps() {
    std::lock_guard lock(tracker.mutex);
    const bool read = tracker.value.scan(server(), listening(*this));
    scan_failed = !read;
    return read;
}

void Supervised::forget_apps() {
    std::lock_guard lock(tracker.mutex);
    tracker.value.forget(server(), listening(*this));
}

AppsView Supervised::look_at_apps() {
    scan_apps();
    AppsView view;
    {
        std::lock_guard lock(tracker.mutex);
        view.groups = tracker.value.groups();
    }
    {
        std::lock_guard lock(app_volumes.mutex);
        view.volumes = app_volumes.value;
        view.given_levels = given_levels;
    }
    view.leveled = leveled_by(view.groups, view.volumes);
    return view;
}

bool Supervised::leveled_by(const apps::Groups& groups, const std::map<std::string, Level>& volumes) {
    const audio::Instant now = clock().now();
    std::lock_guard lock(leveling_at.mutex);
    for (const auto& [id, g] : groups) {
        if (g.playing && apps::app_gain(volumes, id) < 1.0) {
            leveling_at.value = now + kLevelingHold;
            return true;
        }
    }
    return leveling_at.value && *leveling_at.value > now;
}

apps::Plan Supervised::plan_for(const Engine& engine, const AppsView& view) const {
    apps::PlanInput in;
    in.groups = &view.groups;
    in.volumes = &view.volumes;
    in.given_levels = &view.given_levels;
    in.current = engine.holders();
    in.leveling = leveling.load();
    in.software_gain = gain.load();
    in.capacity = engine.short_of_slots ? engine.slots.size() : apps::kMaxSlots;
    return apps::plan(in);
}

bool Supervised::slots_short(const Engine& engine, const AppsView& view) const {
    if (engine.short_of_slots) return false;
    return needed(plan_for(engine, view), leveling.load()) > engine.slots.size();
}

Supervised::Starting Supervised::starting(const AppsView& view) const {
    apps::PlanInput in;
    in.groups = &view.groups;
    in.volumes = &view.volumes;
    in.given_levels = &view.given_levels;
    in.leveling = leveling.load();
    in.software_gain = gain.load();
    const apps::Plan plan = apps::plan(in);
    Starting out;
    for (const auto& held : plan.held) {
        Start start;
        if (held) {
            start.processes = group_objects(view.groups, held->id);
            start.holder = held->id;
            start.gain = held->gain;
            start.mode = held->mode;
        }
        out.starts.push_back(std::move(start));
    }
    const bool turned_down = std::any_of(view.volumes.begin(), view.volumes.end(), [](const auto& v) {
        return apps::app_gain({v}, v.first) < 1.0;
    });
    const std::size_t least = turned_down || in.leveling ? kLevelingSlots : 0;
    const std::size_t h = plan.held.size();
    const std::size_t count = h == 0 ? least : std::min(apps::kMaxSlots, std::max(h + 1, least));
    if (out.starts.size() < count) out.starts.resize(count);
    // Spare slots are filled ahead with apps levelling would place, one kept free.
    std::size_t empty = static_cast<std::size_t>(
        std::count_if(out.starts.begin(), out.starts.end(), [](const Start& s) { return !s.holder; }));
    auto next = plan.waiting.begin();
    for (Start& start : out.starts) {
        if (empty <= 1 || next == plan.waiting.end()) break;
        if (start.holder) continue;
        start.processes = group_objects(view.groups, *next);
        start.holder = *next++;
        start.gain = 1.0;
        start.mode = 1;
        --empty;
    }
    for (const std::string& id : plan.direct) {
        const auto& objects = group_objects(view.groups, id);
        out.direct.insert(out.direct.end(), objects.begin(), objects.end());
    }
    return out;
}

std::vector<std::string> Supervised::placed(Engine& engine, const apps::Plan& plan, const apps::Groups& groups) {
    Engine::Placement placement = engine.place(plan, groups);
    placement_failed = placement.failed;
    return std::move(placement.not_applied);
}

void Supervised::place_apps(const AppsView& view) {
    std::vector<std::string> not_applied;
    {
        std::lock_guard lock(engine.mutex);
        Engine* e = engine.value.get();
        if (e && e->shared && !e->shared->silent) {
            not_applied = placed(*e, plan_for(*e, view), view.groups);
        } else {
            placement_failed = false;
        }
    }
    report(view.groups, not_applied);
}

bool Supervised::reconcile_apps() {
    const AppsView view = look_at_apps();
    {
        // What plays while a rate switch is followed tells whether it waits for a writer.
        std::lock_guard lock(rate_switch.mutex);
        if (rate_switch.value) {
            std::vector<std::string> playing;
            for (const auto& [id, group] : view.groups)
                if (group.playing) playing.push_back(id);
            log::line(rate_switch.value->head(clock().now()) + "apps looked at, playing: " + apps::quoted_ids(playing));
        }
    }
    // The reconcile records the new state.
    if (view.leveled != leveled.load()) return true;
    std::vector<std::string> not_applied;
    {
        std::lock_guard lock(engine.mutex);
        Engine* e = engine.value.get();
        // An engine that only listens comes with the first application that plays and
        // goes with the last.
        const bool listening = e && e->shared && e->shared->silent;
        if (analysis.load() && !processing.load() && listening != apps::any_playing(view.groups)) return true;
        if (e && e->shared && !e->shared->silent) {
            apps::Plan plan = plan_for(*e, view);
            // An engine with too few slots is built again with more.
            if (!e->short_of_slots && needed(plan, leveling.load()) > e->slots.size()) return true;
            not_applied = placed(*e, plan, view.groups);
        }
    }
    report(view.groups, not_applied);
    return false;
}

void Supervised::report(const apps::Groups& groups, const std::vector<std::string>& not_applied) {
    report(apps::list(groups, not_applied));
}

}  // namespace korvel::engine
