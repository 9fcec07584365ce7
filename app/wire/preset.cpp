/*
 * Looks up presets and filter shapes, hashes preset values and writes the upsert body. The lookups
 * scan a plain vector and return pointers into it, so a result holds only until that vector
 * changes or goes away. The hashes build on one another: a preset's takes in its bands and tip
 * bands.
 */
#include "app/wire/preset.h"

#include "app/json/coding.h"
#include "app/wire/hashing.h"

namespace korvel::app {

std::optional<FilterType> filterType(std::int64_t code) {
    // Searched, not cast: code 5 must give none, and a cast would make a FilterType that matches
    // no named shape.
    for (FilterType t : allFilterTypes)
        if (static_cast<std::int64_t>(t) == code) return t;
    return std::nullopt;
}

FilterType Band::filter() const {
    return filterType(type).value_or(FilterType::peak);
}

const Preset* editedCopy(const std::vector<Preset>& list, const Preset& of) {
    const std::string name = of.name + " (Edited)";
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (!it->builtin && it->kind == of.kind && it->name == name) return &*it;
    return nullptr;
}

const Preset* playingPreset(const std::vector<Preset>& list, const std::string& playingId) {
    for (const Preset& p : list)
        if (p.id == playingId) return &p;
    return nullptr;
}

std::vector<std::string> presetIds(const std::vector<Preset>& list) {
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const Preset& p : list) ids.push_back(p.id);
    return ids;
}

std::size_t hashValue(const Band& b) {
    return wire::Hasher()
        .add(b.type)
        .add(b.bypass)
        .add(b.frequency)
        .add(b.gain)
        .add(b.bandwidth)
        .add(b.q)
        .add(b.channels)
        .value();
}

std::size_t hashValue(const TipBand& b) {
    return wire::Hasher().add(b.type).add(b.frequency).add(b.words).add(b.replaces).value();
}

// Covers the same members as operator==, since equal presets must hash alike; a member left out
// here would only cost collisions.
std::size_t hashValue(const Preset& p) {
    return wire::Hasher()
        .add(p.id)
        .add(p.name)
        .add(std::hash<Kind>{}(p.kind))
        .add(p.autoPreamp)
        .add(p.builtin)
        .add(p.description)
        .add(p.tip)
        .add(p.tipBands)
        .add(p.global)
        .add(p.bands)
        .value();
}

}  // namespace korvel::app

namespace korvel::app::json {

Value Coding<Upsert>::write(const Upsert& u, const Path& path) {
    Value out = json::write(u.preset, path);
    // Added after the preset is written, so it lands among the preset's own members instead of
    // wrapping them.
    out["select"] = u.select;
    return out;
}

template struct RecordCoding<Band>;
template struct RecordCoding<TipBand>;
template struct RecordCoding<Preset>;

}  // namespace korvel::app::json
