#include "eq-macos/apps/plan.h"

#include <algorithm>

#include "eq-core/volume.h"

namespace korvel::engine::apps {

namespace {

using Entry = std::optional<std::string>;

class Terms {
public:
    explicit Terms(const PlanInput& in) : in_(in) {}

    const Group* group(const std::string& id) const {
        auto it = in_.groups->find(id);
        return it == in_.groups->end() ? nullptr : &it->second;
    }
    double gain(const std::string& id) const { return app_gain(*in_.volumes, id); }
    bool attenuated(const std::string& id) const { return gain(id) < 1.0; }
    bool playing(const std::string& id) const { return group(id) && group(id)->playing; }
    bool call(const std::string& id) const { return group(id) && group(id)->call; }
    std::optional<audio::Instant> seen(const std::string& id) const {
        return group(id) ? group(id)->seen : std::nullopt;
    }
    bool held(const std::string& id) const {
        return std::find(in_.current.begin(), in_.current.end(), Entry(id)) != in_.current.end();
    }
    bool levelling_only(const std::string& id) const { return !attenuated(id) && !call(id); }
    // Whether the user has given the app a level, at unity or not.
    bool leveled_by_user(const std::string& id) const {
        return in_.volumes->count(id) > 0 || (in_.given_levels && in_.given_levels->count(id) > 0);
    }
    bool needs_slot(const std::string& id) const {
        return attenuated(id) || (in_.software_gain < 1.0 && call(id)) ||
               (held(id) && (in_.leveling || playing(id)));
    }
    Held occupant(const std::string& id) const { return Held{id, gain(id), static_cast<std::uint8_t>(call(id) ? 2 : 1)}; }

private:
    const PlanInput& in_;
};

bool among(const std::vector<Entry>& entries, const std::string& id) {
    return std::find(entries.begin(), entries.end(), Entry(id)) != entries.end();
}

// Latest first; an app without a time comes last.
bool seen_later(const std::optional<audio::Instant>& a, const std::optional<audio::Instant>& b) {
    if (a && b) return *a > *b;
    return a.has_value() && !b.has_value();
}

}  // namespace

double app_gain(const std::map<std::string, Level>& volumes, const std::string& id) {
    auto it = volumes.find(id);
    return it == volumes.end() ? 1.0 : eq::volume::volume_gain(it->second.mute, it->second.db);
}

namespace {

// The slot of an app held only to be levelled and silent, seen longest ago, that a
// newcomer may take; none when levelling is off.
std::optional<std::size_t> quiet_levelled(const Terms& t, const PlanInput& in, const std::vector<Entry>& kept) {
    if (!in.leveling) return std::nullopt;
    std::optional<std::size_t> earliest;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string& o = *kept[i];
        if (!t.levelling_only(o) || t.playing(o)) continue;
        if (!earliest) {
            earliest = i;
        } else {
            const auto mine = t.seen(o), best = t.seen(*kept[*earliest]);
            if (best && (!mine || *mine < *best)) earliest = i;
        }
    }
    return earliest;
}

// A level or a call asked of an app wins over levelling: an app held only to be levelled
// plays on in the global tap, first one the user never gave a level (one given a level is
// the likeliest to be given one again: moved out now, it would be moved back at the next),
// then the one seen longest ago. Each move costs the app moved a moment of the server's own.
std::optional<std::size_t> any_levelled(const Terms& t, const PlanInput& in, const std::vector<Entry>& kept) {
    if (!in.leveling) return std::nullopt;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string& o = *kept[i];
        if (!t.levelling_only(o)) continue;
        const auto earlier = [&](const std::string& best) {
            if (t.leveled_by_user(o) != t.leveled_by_user(best)) return !t.leveled_by_user(o);
            return seen_later(t.seen(best), t.seen(o));
        };
        if (!first || earlier(*kept[*first])) first = i;
    }
    return first;
}

// Places `n` in `kept`: a free slot, a levelled silent app's, a new slot, a silent app's
// for a playing one, then any levelled app's. False when it found none.
bool place_newcomer(const Terms& t, const PlanInput& in, std::size_t cap, const std::string& n, std::vector<Entry>& kept,
                    std::vector<std::string>& unplaced) {
    if (auto empty = std::find(kept.begin(), kept.end(), std::nullopt); empty != kept.end()) {
        *empty = n;
        return true;
    }
    if (auto earliest = quiet_levelled(t, in, kept)) {
        unplaced.push_back(*kept[*earliest]);
        kept[*earliest] = n;
        return true;
    }
    if (kept.size() < cap) {
        kept.push_back(n);
        return true;
    }
    if (t.playing(n)) {
        auto quiet = std::find_if(kept.begin(), kept.end(), [&](const Entry& e) { return !t.playing(*e); });
        if (quiet != kept.end()) {
            unplaced.push_back(**quiet);
            *quiet = n;
            return true;
        }
    }
    if (auto first = any_levelled(t, in, kept)) {
        unplaced.push_back(*kept[*first]);
        kept[*first] = n;
        return true;
    }
    return false;
}

// Levelling: apps that play in the global tap, then the most recently active silent
// apps, fill the free slots but one. One that plays is taken in now, while its level is
// still the global tap's: given a level of its own later, it is already where that level
// is applied, and the server's move of its stream comes at no step of the user's. A
// silent app is kept ready so that its stream goes straight to its slot when it starts.
void keep_ready(const Terms& t, const std::vector<std::string>& spare, std::vector<Entry>& kept) {
    std::vector<std::string> freed;
    for (const Entry& e : kept)
        if (e && t.levelling_only(*e) && !t.playing(*e)) freed.push_back(*e);
    const auto free = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), std::nullopt));
    std::vector<std::string> candidates = freed;
    candidates.insert(candidates.end(), spare.begin(), spare.end());
    std::stable_sort(candidates.begin(), candidates.end(), [&](const std::string& a, const std::string& b) {
        if (t.playing(a) != t.playing(b)) return t.playing(a);
        return seen_later(t.seen(a), t.seen(b));
    });
    candidates.resize(std::min(candidates.size(), (free == 0 ? 0 : free - 1) + freed.size()));
    auto chosen = [&](const std::string& id) { return std::find(candidates.begin(), candidates.end(), id) != candidates.end(); };
    for (Entry& e : kept)
        if (e && t.levelling_only(*e) && !t.playing(*e) && !chosen(*e)) e.reset();
    for (const std::string& id : candidates)
        if (!among(kept, id)) *std::find(kept.begin(), kept.end(), std::nullopt) = id;
}

}  // namespace

Plan plan(const PlanInput& in) {
    const Terms t(in);
    const Groups& groups = *in.groups;
    const std::size_t cap = std::min(in.capacity, kMaxSlots);
    Plan out;

    // 1. Kept slots.
    std::vector<Entry> kept = in.current;
    for (Entry& e : kept)
        if (e && (!t.group(*e) || !t.needs_slot(*e))) e.reset();

    // 2.-3. Newcomers, playing apps first.
    std::vector<std::string> newcomers;
    for (const auto& [id, g] : groups)
        if (t.needs_slot(id) && !among(kept, id)) newcomers.push_back(id);
    std::stable_sort(newcomers.begin(), newcomers.end(),
                     [&](const std::string& a, const std::string& b) { return t.playing(a) && !t.playing(b); });
    std::vector<std::string> unplaced;
    for (const std::string& n : newcomers)
        if (!place_newcomer(t, in, cap, n, kept, unplaced)) unplaced.push_back(n);
    // 4. Only what needs a slot for its volume or its call is reported.
    for (const std::string& id : unplaced)
        if (t.attenuated(id) || t.call(id)) out.unplaced.push_back(id);

    // 5. Spare apps that levelling would keep ready.
    std::vector<std::string> spare;
    if (in.leveling)
        for (const auto& [id, g] : groups)
            if ((g.regular || id == kSystemId) && t.levelling_only(id) && !among(kept, id)) spare.push_back(id);
    std::stable_sort(spare.begin(), spare.end(), [&](const std::string& a, const std::string& b) {
        if (t.playing(a) != t.playing(b)) return t.playing(a);
        return seen_later(t.seen(a), t.seen(b));
    });
    // 6.
    if (in.leveling) keep_ready(t, spare, kept);

    // 7.-9.
    for (const Entry& e : kept) out.held.push_back(e ? std::optional<Held>(t.occupant(*e)) : std::nullopt);
    for (const auto& [id, g] : groups)
        if (!among(kept, id) && g.call && !t.needs_slot(id)) out.direct.push_back(id);
    for (const std::string& id : spare)
        if (!among(kept, id)) out.waiting.push_back(id);
    return out;
}

}  // namespace korvel::engine::apps
