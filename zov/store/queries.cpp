// The store's read-only queries and the small changes that route handlers make to
// the per-output records and host flags.

#include <algorithm>

#include "zov/store/file_records.h"
#include "zov/store/json_text.h"
#include "zov/store/store.h"
#include "zov/store/sync_state.h"

namespace zov {

namespace {

// Key of the entry in `plugins` that holds one record per output, keyed by the output's uid.
constexpr std::string_view kOutputs = "zov.outputs";
// Key of the entry that holds, per plugin id, an object of boolean flags.
constexpr std::string_view kHosting = "zov.hosting";

// Null when the plugin has no entry. The pointer leads into the map itself, so it must not be kept
// across a change to `plugins`.
const json::Value* plugin_entry(const std::map<std::string, json::Value>& plugins, std::string_view key) {
    auto it = plugins.find(std::string(key));
    return it == plugins.end() ? nullptr : &it->second;
}

}  // namespace

// Built-ins are looked up first, so a user's preset with a built-in's id would be hidden behind
// it. Null when neither list has the id.
const NamedPreset* Store::get(std::string_view id) const {
    if (const NamedPreset* builtin = builtins.find(id)) return builtin;
    return presets.find(id);
}

json::Value Store::list() const {
    json::Value out = json::Value::array();
    for (const NamedPreset& p : builtins) out.push_back(p.to_json());
    for (const NamedPreset& p : presets) out.push_back(p.to_json());
    return out;
}

namespace {

// The compact list of the built-ins, then the user's presets, each preset's text kept in
// `builtin` and `user` since it last changed and written by `write` otherwise.
template <class Write>
std::string listed(const Store& store, PresetTexts& builtin, PresetTexts& user, const Write& write) {
    // Sized first: ten thousand presets' texts make megabytes.
    std::string out;
    // Two brackets, one byte per preset for its comma (one more than needed) and the texts
    // themselves. With three presets that is 2 + 3 + their bytes, so the appends below never
    // outgrow the reservation.
    out.reserve(2 + store.builtins.size() + store.presets.size() + builtin.totals(store.builtins, write).bytes +
                user.totals(store.presets, write).bytes);
    out += '[';
    bool first = true;
    // `first` is shared by both passes below, so the comma between the last built-in and the first
    // user preset comes out right, and also when one of the lists is empty. Two empty lists give
    // "[]".
    const auto append = [&out, &first](const std::shared_ptr<const std::string>& one, std::size_t) {
        if (!first) out += ',';
        first = false;
        out += *one;
    };
    builtin.each(store.builtins, write, append);
    user.each(store.presets, write, append);
    out += ']';
    return out;
}

// About the most a band takes in a preset's compact text, a q and its comma included.
constexpr std::size_t kBandTextBytes = 88;

// A preset's compact text by `write`. Sized first, so that the text is not moved again
// and again as it grows.
template <class Write>
std::string compact_text_of(const NamedPreset& p, const Write& write) {
    const auto bytes = [](const std::optional<std::string>& words) { return words ? words->size() : 0; };
    std::string text;
    // An estimate, not a limit: a longer text still fits by growing the string. Ten bands and no
    // tip bands add 880 bytes to the fixed part and the words.
    text.reserve(160 + p.id.size() + p.name.size() + bytes(p.description) + bytes(p.tip) +
                 kBandTextBytes * (p.preset.bands.size() + p.tip_bands.size()));
    {
        JsonText out(text, JsonText::Layout::compact);
        write(out, p);
    }
    return text;
}

// A preset's text in GET /presets. Written member by member: a thousand presets built
// as JSON values first took a first GET /presets tens of milliseconds.
std::string list_text_of(const NamedPreset& p) { return compact_text_of(p, write_preset); }

// A preset's text in the "presets" event: compact, each object's keys sorted. Written
// member by member as GET /presets' is: built as a JSON value and sorted, the first
// event after a start with ten thousand presets took a large part of a second.
std::string event_text_of(const NamedPreset& p) { return compact_text_of(p, write_preset_sorted); }

}  // namespace

// Uses other caches than the event does, because the two texts of one preset differ in key order;
// sharing a cache would serve one form in place of the other.
std::string Store::list_text() const { return listed(*this, *builtin_list_texts, *user_list_texts, list_text_of); }

// Builds the event out of pieces that point at the kept texts instead of copying them into one
// string. Each piece made here pairs an owner with a view: the shared strings keep `opening` and
// `closing` alive for as long as the frame holds them, while the comma is static and needs no
// owner.
Frame Store::list_event_frame(std::string_view before, std::string_view after) const {
    static constexpr std::string_view kComma = ",";
    const auto opening = std::make_shared<const std::string>(std::string(before) + "[");
    const auto closing = std::make_shared<const std::string>("]" + std::string(after));
    std::vector<Frame::Piece> pieces{{opening, *opening}};
    std::vector<Frame::Piece> builtin = builtin_event_texts->joined(builtins, event_text_of);
    std::vector<Frame::Piece> user = user_event_texts->joined(presets, event_text_of);
    pieces.insert(pieces.end(), builtin.begin(), builtin.end());
    // The joined lists bring their own inner commas, so only the seam between them is added here,
    // and only when both have presets; otherwise the array would start or end with a comma.
    if (!builtin.empty() && !user.empty()) pieces.push_back({nullptr, kComma});
    pieces.insert(pieces.end(), user.begin(), user.end());
    pieces.push_back({closing, *closing});
    return Frame::of(std::move(pieces));
}

// The length of the array alone, brackets included, without the `before` and `after` of the frame.
// Three presets of 100 bytes give 2 + 2 + 300 = 304. The check on `count` keeps an empty list from
// wrapping 0 - 1 round to a huge number.
std::size_t Store::list_event_bytes() const {
    const std::size_t count = builtins.size() + presets.size();
    return 2 + (count > 0 ? count - 1 : 0) + builtin_event_texts->totals(builtins, event_text_of).bytes +
           user_event_texts->totals(presets, event_text_of).bytes;
}

const NamedPreset& Store::selected_preset() const {
    // Reading a store refuses a selection that names no preset, and deleting a preset
    // moves the selection, so the lookup always succeeds on a store in use.
    const NamedPreset* p = get(selected);
    if (p == nullptr) throw std::logic_error("the selected preset " + quoted_id(selected) + " is missing");
    return *p;
}

// Finds a preset for changing. The list is opened with `edit()` only once the id is known to be
// there, so a refused request leaves it untouched. `failure` may be null when the caller needs no
// reason.
NamedPreset* Store::user(std::string_view id, StatusText* failure) {
    if (builtins.find(id) != nullptr) {
        if (failure) *failure = StatusText{409, "built-in presets are read-only; save a copy instead"};
        return nullptr;
    }
    if (const std::size_t at = presets.place_of(id); at < presets.size()) return &presets.edit()[at];
    if (failure) *failure = StatusText{404, "no preset " + quoted_id(id)};
    return nullptr;
}

// An id counts as taken when `get` finds it, so a new one can clash with neither a built-in nor a
// user's preset.
std::string Store::new_id() const {
    return new_id_at(now_ns(), [this](const std::string& id) { return get(id) != nullptr; });
}

const json::Value* Store::output(std::string_view uid) const {
    const json::Value* outputs = plugin_entry(plugins, kOutputs);
    return outputs == nullptr ? nullptr : json::find(*outputs, uid);
}

// Stores that share their plugins need no comparison. Otherwise a missing entry equals only
// another missing one: no entry and an empty object count as different.
bool Store::same_outputs(const Store& other) const {
    if (plugins.shares_with(other.plugins)) return true;
    const json::Value* mine = plugin_entry(plugins, kOutputs);
    const json::Value* theirs = plugin_entry(other.plugins, kOutputs);
    if (mine == nullptr || theirs == nullptr) return mine == theirs;
    return *mine == *theirs;
}

// Finds or creates the output's record, so calling this for an unknown uid already changes the
// store. Entries of an unexpected type are refused with 409 rather than overwritten, which keeps
// whatever they hold. The pointer leads into `plugins`.
json::Value* Store::record(std::string_view uid, const std::optional<std::string>& device_name, StatusText* failure) {
    json::Value& outputs = plugins.edit().try_emplace(std::string(kOutputs), json::Value::object()).first->second;
    if (!outputs.is_object()) {
        if (failure) *failure = StatusText{409, "the outputs' records aren't an object: left as they are"};
        return nullptr;
    }
    std::string key(uid);
    if (!outputs.contains(key)) {
        json::Value fresh = json::Value::object();
        fresh["name"] = nullptr;
        fresh["kind"] = nullptr;
        fresh["correction"] = nullptr;
        outputs[key] = std::move(fresh);
    }
    json::Value& rec = outputs[key];
    if (!rec.is_object()) {
        if (failure) *failure = StatusText{409, "the output's record isn't an object: left as it is"};
        return nullptr;
    }
    // Without a device name the stored one stays, or null in a fresh record; with one, the stored
    // name is replaced even in an old record.
    if (device_name) rec["name"] = *device_name;
    return &rec;
}

json::Value& Store::set_limit(json::Value& output_record) {
    // A "limit" of another type reads as no limit everywhere, so it is replaced rather
    // than left to break the caller's writes into it.
    const json::Value* current = json::find(output_record, "limit");
    // Both caps start as null, which `limit` reads as no cap, so a caller may set one and leave
    // the other.
    if (current == nullptr || !current->is_object()) {
        json::Value limit = json::Value::object();
        limit["hardware"] = nullptr;
        limit["software"] = nullptr;
        output_record["limit"] = std::move(limit);
    }
    return output_record["limit"];
}

// Clearing writes null and keeps the member. As it goes through `record`, it creates the record of
// an output not seen before, even when there is nothing to clear.
std::optional<StatusText> Store::set_moved(std::string_view uid, const std::optional<json::Value>& moved) {
    StatusText failure;
    json::Value* rec = record(uid, std::nullopt, &failure);
    if (rec == nullptr) return failure;
    (*rec)["moved"] = moved ? *moved : json::Value(nullptr);
    return std::nullopt;
}

std::optional<OutputKind> Store::output_kind(std::string_view uid) const {
    const json::Value* rec = output(uid);
    const json::Value* kind = rec ? json::find(*rec, "kind") : nullptr;
    if (kind == nullptr || kind->is_null()) return std::nullopt;
    // A kind that can't be read counts as unknown here, so one odd value in the file doesn't make
    // the caller fail.
    try {
        return output_kind_from_json(*kind);
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

// Null covers no output, no record, no correction, and a correction whose preset no longer exists,
// since `get` finds nothing for it.
const NamedPreset* Store::correction(const std::optional<std::string>& uid) const {
    if (!uid) return nullptr;
    const json::Value* rec = output(*uid);
    const json::Value* id = rec ? json::find(*rec, "correction") : nullptr;
    if (id == nullptr || !id->is_string()) return nullptr;
    return get(id->get_ref<const std::string&>());
}

// Each output has two separate caps, and `software` picks one. A null or any other value that is
// not a number reads as no cap.
std::optional<double> Store::limit(std::string_view uid, bool software) const {
    const json::Value* rec = output(uid);
    const json::Value* limits = rec ? json::find(*rec, "limit") : nullptr;
    const json::Value* value = limits ? json::find(*limits, software ? "software" : "hardware") : nullptr;
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Reports the volume from the device's own control or from the level saved here, as the mode and
// the device decide. 503 stands for a state that may pass, 409 for a mode this device can't serve.
std::optional<VolumeState> Store::volume(const OutputStatus& status, StatusText* failure) const {
    auto refuse = [&](std::uint16_t code, const char* text) -> std::optional<VolumeState> {
        if (failure) *failure = StatusText{code, text};
        return std::nullopt;
    };
    if (!status.device) return refuse(503, "no output device");
    const VolumeMode mode = advanced.volume;
    // Software mode goes on with an unread volume because its report comes from the saved level,
    // not from the device.
    if (status.volume_read == VolumeRead::unread && mode != VolumeMode::Software)
        return refuse(503, "the output's volume can't be read yet");
    bool hardware = false;
    switch (mode) {
    case VolumeMode::Hardware:
        if (!status.volume)
            return refuse(409, "the output device has no volume control; set advanced volume to auto or software");
        hardware = true;
        break;
    case VolumeMode::Auto:
        // Auto falls back to software when the device has no control, or has one that can be read
        // but not set.
        hardware = status.volume && status.volume->settable;
        break;
    case VolumeMode::Software:
        hardware = false;
        break;
    }
    VolumeState state;
    state.device = *status.device;
    if (hardware) {
        // The reading is reported as the device gave it; the hardware cap goes beside it in
        // `limit_db` and does not lower `db`.
        const DeviceVolume& reading = *status.volume;
        state.db = reading.db;
        state.min_db = reading.min_db;
        state.max_db = reading.max_db;
        state.mute = reading.mute;
        state.settable = reading.settable;
        state.mute_settable = reading.mute_settable;
        state.software = false;
        state.limit_db = limit(*status.device, false);
        state.own = reading.settable;
        return state;
    }
    Level level;
    // An output without a saved level keeps the defaults of `Level`: 0 dB, not muted.
    if (auto it = software_volume.find(*status.device); it != software_volume.end()) level = it->second;
    state.limit_db = limit(*status.device, true);
    // The cap lowers only the reported level, and the saved one stays. With a cap of -20, a saved
    // -10 reads as -20 and a saved -30 stays -30.
    state.db = state.limit_db ? std::min(level.db, *state.limit_db) : level.db;
    state.mute = level.mute;
    state.min_db = -60.0;
    state.max_db = 0.0;
    state.software = state.settable = state.mute_settable = true;
    // Left empty while the device is unread, so that the report omits `own` instead of claiming
    // that the device has no settable control.
    if (status.volume_read != VolumeRead::unread) state.own = status.volume && status.volume->settable;
    return state;
}

// Collects the levels to apply digitally, for outputs with a saved level or a software cap. No
// device is consulted, so under Auto the result may name outputs that have a control of their own.
Store::Software Store::software() const {
    Software out;
    out.all_software = advanced.volume == VolumeMode::Software;
    if (advanced.volume == VolumeMode::Hardware) return out;
    std::vector<std::string> uids;
    for (const auto& [uid, level] : software_volume) uids.push_back(uid);
    if (const json::Value* outputs = plugin_entry(plugins, kOutputs); outputs && outputs->is_object())
        for (auto it = outputs->begin(); it != outputs->end(); ++it)
            if (limit(it.key(), true)) uids.push_back(it.key());
    // An output with both a level and a cap is listed twice, which is harmless as both rounds
    // store the same value. A cap of -12 with no saved level gives min(0, -12) = -12.
    for (const std::string& uid : uids) {
        Level level;
        if (auto it = software_volume.find(uid); it != software_volume.end()) level = it->second;
        if (auto cap = limit(uid, true)) level.db = std::min(level.db, *cap);
        out.levels[uid] = level;
    }
    return out;
}

std::optional<json::Value> Store::setting(std::string_view name) const {
    if (name == "advanced.matched") return json::Value(advanced.matched);
    if (name == "advanced.level_match") return json::Value(advanced.level_match);
    const SyncSetting* row = sync_setting(name);
    if (row == nullptr || row->plugin.empty()) return std::nullopt;
    const json::Value* settings = plugin_entry(plugins, row->plugin);
    const json::Value* value = settings && settings->is_object() ? json::find(*settings, row->member) : nullptr;
    // The stored value is checked again before it is handed out: one that `sync_value` does not
    // accept reads as not set.
    if (value != nullptr && sync_value(name, *value)) return *value;
    return std::nullopt;
}

// Tells only whether a draft exists, not what is in it.
json::Value Store::state() const {
    json::Value out = json::Value::object();
    out["enabled"] = enabled;
    out["selected"] = selected;
    out["advanced"] = advanced_to_json(advanced);
    out["revision"] = revision;
    out["draft"] = draft.has_value();
    return out;
}

// A missing flag and one that is not a boolean both read as false.
bool Store::hosting(std::string_view plugin_id, std::string_view flag) const {
    const json::Value* hosting = plugin_entry(plugins, kHosting);
    const json::Value* flags = hosting ? json::find(*hosting, plugin_id) : nullptr;
    const json::Value* value = flags ? json::find(*flags, flag) : nullptr;
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Unlike `record`, this replaces an entry of the wrong type with an empty object, losing what it
// held. A missing entry starts as null and becomes an object the same way.
void Store::set_hosting(std::string_view plugin_id, std::string_view flag, bool value) {
    json::Value& hosting = plugins.edit()[std::string(kHosting)];
    if (!hosting.is_object()) hosting = json::Value::object();
    json::Value& flags = hosting[std::string(plugin_id)];
    if (!flags.is_object()) flags = json::Value::object();
    flags[std::string(flag)] = value;
}

}  // namespace zov
