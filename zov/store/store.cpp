#include "zov/store/store.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zov/presets/builtins.h"
#include "zov/store/builtin_preamps.h"
#include "zov/store/file_records.h"
#include "zov/store/json_text.h"
#include "zov/remote/settings.h"
#include "zov/support/quoted.h"
#include "zov/support/shared_out.h"

namespace zov {

namespace {

// Presets to resolve per thread at least, and the most threads that share them. A
// thread costs about a millisecond of processor time to start and to fill its own
// memory (more while others fault pages at the same moment), what a core spends on a
// hundred presets, and a core resolves a thousand in about 12 ms: a store of a few
// thousand is resolved on the calling thread, a larger one shared out. The matched
// design weighs each section against its analogue prototype, many times the work (a
// thousand graphic presets take a core some 350 ms), so those are shared out as soon
// as a few threads repay themselves.
constexpr std::size_t kPresetsPerWorker = 1024;
constexpr std::size_t kMatchedPresetsPerWorker = 32;
constexpr std::size_t kMaxResolveWorkers = 8;

std::size_t presets_per_worker(bool matched) { return matched ? kMatchedPresetsPerWorker : kPresetsPerWorker; }

bool absent_or(const json::Value& remote, std::string_view key, const json::Value& fallback) {
    const json::Value* member = json::find(remote, key);
    return member == nullptr || *member == fallback;
}

bool absent_or_null(const json::Value& remote, std::string_view key) {
    const json::Value* member = json::find(remote, key);
    return member == nullptr || member->is_null();
}

bool absent_or_empty(const json::Value& remote, std::string_view key) {
    const json::Value* member = json::find(remote, key);
    return member == nullptr || (member->is_array() && member->empty());
}

std::map<std::string, json::Value> plugins_from_json(const json::Value& value) {
    json::expect_object(value, "a map for `plugins`");
    std::map<std::string, json::Value> plugins;
    for (auto it = value.begin(); it != value.end(); ++it) plugins.emplace(it.key(), it.value());
    return plugins;
}

std::map<std::string, Level> software_volume_from_json(const json::Value& value) {
    json::expect_object(value, "a map for `software_volume`");
    std::map<std::string, Level> levels;
    for (auto it = value.begin(); it != value.end(); ++it) levels.emplace(it.key(), level_from_json(it.value()));
    return levels;
}

std::map<std::string, apps::Saved> apps_from_json(const json::Value& value) {
    json::expect_object(value, "a map for `apps`");
    std::map<std::string, apps::Saved> rows;
    for (auto it = value.begin(); it != value.end(); ++it) rows.emplace(it.key(), apps::saved_from_json(it.value()));
    return rows;
}

json::Value remote_from_json(const json::Value& value) {
    // The remote's own reader checks every member: a value it refuses fails the file.
    // What it read is held in the form the member is written in, whatever form the file
    // had it in.
    const remote::Settings settings = remote::Settings::from_json(value);
    return settings.is_default() ? json::Value() : settings.to_json();
}

// The presets, in list order.
std::vector<NamedPreset> presets_from_json(const json::Value& value) {
    if (!value.is_array())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a sequence for `presets`");
    std::vector<NamedPreset> presets;
    presets.reserve(value.size());
    for (const auto& p : value) presets.push_back(NamedPreset::from_json(p));
    return presets;
}

}  // namespace

bool remote_is_default(const json::Value& remote) {
    if (remote.is_null()) return true;
    if (!remote.is_object()) return false;
    return absent_or(remote, "enabled", false) && absent_or(remote, "port", 7532) && absent_or_empty(remote, "phones") &&
           absent_or_empty(remote, "invites") && absent_or(remote, "guest_access", "ask") &&
           absent_or(remote, "guests_browse_library", false) && absent_or_null(remote, "hostname") &&
           absent_or(remote, "fallback", false) && absent_or(remote, "fallback_port", 7533) &&
           absent_or_null(remote, "interface");
}

std::string quoted_id(std::string_view text) { return quote(text); }

Store::Store() = default;
Store::Store(const Store& other) = default;
Store::Store(Store&& other) noexcept = default;
Store& Store::operator=(const Store& other) = default;
Store& Store::operator=(Store&& other) noexcept = default;
Store::~Store() = default;

Store Store::fresh() {
    Store store;
    NamedPreset flat;
    flat.id = "flat";
    flat.name = "Flat";
    flat.kind = Kind::Parametric;
    flat.auto_preamp = true;
    store.selected = flat.id;
    store.presets.edit().push_back(std::move(flat));
    json::Value limiter = json::Value::object();
    limiter["enabled"] = true;
    limiter["extra_loudness_db"] = 0.0;
    store.plugins.edit().emplace("limiter", std::move(limiter));
    store.builtins = presets::builtins();
    store.revision = first_revision();
    store.sync = SyncMeta::boot(store.revision);
    store.enabled = true;
    store.advanced = Advanced{false, true, VolumeMode::Auto};
    store.resolve_preamps(false, kPreampSampleRateHz);
    return store;
}

Store Store::from_json(const json::Value& value) { return from_json_with(value, nullptr); }

Store Store::from_json(const json::Value& value, std::vector<NamedPreset>&& presets) {
    return from_json_with(value, &presets);
}

Store Store::from_json_with(const json::Value& value, std::vector<NamedPreset>* read_presets) {
    Store store;
    if (value.is_array()) {
        if (value.size() != 9)
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Store with 9 elements");
        store.enabled = json::to_bool(value[0], "enabled");
        store.selected = json::to_string(value[1], "selected");
        store.advanced = advanced_from_json(value[2]);
        store.plugins = plugins_from_json(value[3]);
        store.software_volume = software_volume_from_json(value[4]);
        store.remote = remote_from_json(value[5]);
        store.apps = apps_from_json(value[6]);
        store.streaming = value[7];
        store.presets = read_presets != nullptr ? std::move(*read_presets) : presets_from_json(value[8]);
    } else if (value.is_object()) {
        // Members in the object's order so that the first bad one is reported; members
        // of other names are skipped whatever they hold.
        bool has_enabled = false, has_selected = false, has_presets = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            const json::Value& member = it.value();
            if (key == "enabled") {
                store.enabled = json::to_bool(member, key);
                has_enabled = true;
            } else if (key == "selected") {
                store.selected = json::to_string(member, key);
                has_selected = true;
            } else if (key == "advanced") {
                store.advanced = advanced_from_json(member);
            } else if (key == "plugins") {
                store.plugins = plugins_from_json(member);
            } else if (key == "software_volume") {
                store.software_volume = software_volume_from_json(member);
            } else if (key == "remote") {
                store.remote = remote_from_json(member);
            } else if (key == "apps") {
                store.apps = apps_from_json(member);
            } else if (key == "streaming") {
                store.streaming = member;
            } else if (key == "presets") {
                store.presets = read_presets != nullptr ? std::move(*read_presets) : presets_from_json(member);
                has_presets = true;
            }
        }
        if (!has_enabled) throw json::Error("missing field `enabled`");
        if (!has_selected) throw json::Error("missing field `selected`");
        if (!has_presets) throw json::Error("missing field `presets`");
    } else {
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected struct Store");
    }
    store.revision = first_revision();
    store.sync = SyncMeta::boot(store.revision);
    return store;
}

std::string Store::encode(std::size_t* nesting) const { return text(nesting).joined(); }

// The members before the presets, into the open object of `out`.
static void write_head(JsonText& out, const Store& store) {
    out.key("enabled");
    out.boolean(store.enabled);
    out.key("selected");
    out.string(store.selected);
    out.key("advanced");
    write_advanced(out, store.advanced);
    out.key("plugins");
    out.open_object();
    for (const auto& [id, settings] : store.plugins) {
        out.key(id);
        out.value(settings, true);
    }
    out.close_object();
    if (!store.software_volume.empty()) {
        out.key("software_volume");
        out.open_object();
        for (const auto& [uid, level] : store.software_volume) {
            out.key(uid);
            write_level(out, level);
        }
        out.close_object();
    }
    // The remote's settings are a record of their own, held in its declared order.
    if (!remote_is_default(store.remote)) {
        out.key("remote");
        out.value(store.remote, false);
    }
    if (!store.apps.empty()) {
        out.key("apps");
        out.open_object();
        for (const auto& [id, saved] : store.apps) {
            out.key(id);
            write_saved_app(out, saved);
        }
        out.close_object();
    }
    if (!store.streaming->is_null()) {
        out.key("streaming");
        out.value(store.streaming, true);
    }
}

// A user preset's text in the file, indented as it stands there, and its nesting as the
// writer knows it (the file's depth is checked at every save: reading the text again for
// it cost nearly as much as writing it).
static PresetTexts::Written file_text_of(const NamedPreset& preset) {
    PresetTexts::Written one;
    {
        JsonText written(one.text, JsonText::Layout::pretty, 2);
        write_preset(written, preset);
        written.flush();
        one.nesting = written.nesting();
    }
    return one;
}

Store::Measure Store::measure() const {
    const auto file_text = [](const NamedPreset& preset) { return file_text_of(preset); };
    const PresetTexts::Totals totals = preset_texts->totals(presets, file_text);
    if (presets.empty()) {
        Measure empty;
        empty.bytes = text(&empty.nesting).size();
        return empty;
    }
    // What joins the presets, as `text` writes it: the members before them, what leads
    // to the first preset and to each next one, and the closing brackets.
    std::string frame;
    JsonText out(frame, JsonText::Layout::pretty);
    out.open_object();
    write_head(out, *this);
    out.key("presets");
    out.open_array();
    out.flush();
    Measure measure;
    measure.nesting = std::max(json::nesting(frame), 2 + totals.deepest);
    out.element();
    out.flush();
    const std::size_t first = frame.size();
    out.element();
    out.flush();
    const std::size_t next = frame.size() - first;
    out.close_array();
    out.close_object();
    out.flush();
    measure.bytes = frame.size() - next + (presets.size() - 1) * next + totals.bytes;
    return measure;
}

StoreText Store::text(std::size_t* nesting) const {
    // Written member by member: building the whole file as a JSON value first and
    // writing that costs many times more with many presets.
    StoreText pieces;
    std::string text;
    text.reserve(4096);
    JsonText out(text, JsonText::Layout::pretty);
    out.open_object();
    write_head(out, *this);
    out.key("presets");
    out.open_array();
    out.flush();
    // Each preset stands two deep: in the record, in its list. The presets come last, so
    // the depth of the rest is that of the text so far.
    std::size_t deepest = nesting ? json::nesting(text) : 0;
    if (!presets.empty()) {
        const auto file_text = [](const NamedPreset& preset) { return file_text_of(preset); };
        if (nesting) deepest = std::max(deepest, 2 + preset_texts->totals(presets, file_text).deepest);
        // What leads to the first preset, then what leads to each next one: the presets'
        // texts come as a few runs of them joined by it, kept from the last save, so
        // that a save of ten thousand presets hands a handful of pieces to the file.
        out.element();
        out.flush();
        pieces.take(text);
        out.element();
        out.flush();
        const std::string joiner = std::exchange(text, std::string());
        for (const Frame::Piece& piece : preset_texts->joined(presets, file_text, joiner))
            pieces.share(piece.holder, piece.bytes);
    }
    if (nesting) *nesting = deepest;
    out.close_array();
    out.close_object();
    out.flush();
    pieces.take(text);
    return pieces;
}

void Store::resolve_preamps(bool matched, double sample_rate_hz) {
    resolve_builtin_preamps(builtins.edit(), matched, sample_rate_hz);
    // Each preset on its own: many are shared out among a few threads.
    const std::vector<NamedPreset*> each = presets.edit().to_change_all();
    shared_out(each.size(), presets_per_worker(matched), kMaxResolveWorkers,
               [&each, matched, sample_rate_hz](std::size_t i) { each[i]->resolve_preamp(matched, sample_rate_hz); });
    if (draft) draft->resolve_preamp(matched, sample_rate_hz);
    preamps_matched = matched;
    preamps_rate_hz = sample_rate_hz;
}

bool Store::resolve_preamps_if_changed(bool matched, double sample_rate_hz) {
    if (preamps_matched == matched && preamps_rate_hz == sample_rate_hz) return false;
    resolve_preamps(matched, sample_rate_hz);
    return true;
}

void Store::resolve_changed_preamps(const PresetList& before, bool matched, double sample_rate_hz) {
    if (resolve_preamps_if_changed(matched, sample_rate_hz)) return;
    if (draft) draft->resolve_preamp(matched, sample_rate_hz);
    if (presets.shares_with(before)) return;
    // A preset the list still holds from before is unchanged; the common change edits
    // one in place, which the list knows, so the look-up by id is made only once the
    // order differs.
    std::vector<std::size_t> changed;
    if (auto places = presets.changed_since(before)) {
        for (std::size_t i : *places)
            if (!presets.same_at(i, before, i)) changed.push_back(i);
    } else {
        std::unordered_map<std::string_view, std::size_t> was;
        for (std::size_t i = 0; i < presets.size(); ++i) {
            if (i < before.size() && presets.same_at(i, before, i)) continue;
            if (was.empty())
                for (std::size_t k = 0; k < before.size(); ++k) was.emplace(before[k].id, k);
            const auto found = was.find(presets[i].id);
            if (found == was.end() || !presets.same_at(i, before, found->second)) changed.push_back(i);
        }
    }
    if (changed.empty()) return;
    const std::vector<NamedPreset*> each = presets.edit().to_change(changed);
    shared_out(each.size(), presets_per_worker(matched), kMaxResolveWorkers,
               [&](std::size_t k) { each[k]->resolve_preamp(matched, sample_rate_hz); });
}

}  // namespace zov
