/*
 * Tells whether the preview in the later of two stores is stale, trying the cheap comparisons
 * first and leaving the presets for last. `same_json` compares JSON for it, walking both values
 * together and stopping at the first difference. Neither function changes a store.
 */
#include "zov/store/sweep_invalidates.h"

#include "zov/store/sweep_preview.h"

namespace zov::sweep_tune {

namespace {

json::Value user_presets(const Store& store) {
    json::Value list = json::Value::array();
    for (const NamedPreset& preset : store.presets) list.push_back(preset.to_json());
    return list;
}

// The output's record (of any JSON type), or nullptr when the store has none.
const json::Value* record_of(const Store& store, const std::string& uid) { return store.output(uid); }

bool same_member(const json::Value& a, const json::Value& b, const char* member) {
    const json::Value* x = json::find(a, member);
    const json::Value* y = json::find(b, member);
    // Two missing members are equal, as both pointers are null; a missing one differs even from a
    // stored null.
    if (x == nullptr || y == nullptr) return x == y;
    return same_json(*x, *y);
}

}  // namespace

bool same_json(const json::Value& a, const json::Value& b) {
    const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();  // signed or unsigned
    if (a_int && b_int) {
        if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
        // One signed, one unsigned: equal only when the signed one is not negative.
        const json::Value& s = a.is_number_unsigned() ? b : a;
        const json::Value& u = a.is_number_unsigned() ? a : b;
        // The sign is tested before the cast: -1 cast to unsigned would be 18446744073709551615
        // and equal that unsigned value.
        return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // Keys are unique within an object, so equal sizes and a match for every key of `a` leave
        // `b` no extra member.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const json::Value* other = json::find(b, key);
            if (other == nullptr || !same_json(value, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

bool invalidates(const Store& before, const Store& after, const std::optional<std::string>& uid) {
    if (!after.preview) return false;
    if (!uid || *uid != after.preview->uid) return true;
    if (before.enabled != after.enabled || before.selected != after.selected) return true;
    const json::Value* was = record_of(before, *uid);
    const json::Value* is = record_of(after, *uid);
    if ((was == nullptr) != (is == nullptr)) return true;
    if (was != nullptr)
        for (const char* member : {"correction", "kind"})
            if (!same_member(*was, *is, member)) return true;
    // A write that left the presets alone shares them with the store before it.
    if (before.presets.shares_with(after.presets)) return false;
    // The lists are compared whole and in order, so moving a preset, or changing the JSON of one
    // that is not selected, counts too.
    return !same_json(user_presets(before), user_presets(after));
}

}  // namespace zov::sweep_tune
