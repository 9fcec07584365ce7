// POST /presets: saves a preset the application sends, a new one under a fresh id or a
// new version of one of the user's; with "end_draft" the same post closes the computer's
// draft without changing what plays. And GET /presets/selected.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "zov/http/route_inputs.h"
#include "zov/plugins/settings.h"
#include "zov/routes/presets.h"
#include "zov/services/write_transaction.h"
#include "zov/store/preset_save.h"

namespace zov {

namespace json = korvel::json;

namespace {

struct SaveBody {
    NamedPreset preset;
    std::optional<std::string> id;  // the body's id when it was a string
    bool select = false;
    bool end_draft = false;
};

bool flag(const json::Value& body, const char* name) {
    const json::Value* value = json::find(body, name);
    return value != nullptr && json::to_bool(*value, name);
}

// Steps 1 to 4 of the post: the id's form, then the object as a preset with its flags.
std::variant<SaveBody, StatusText> read_save_body(std::string_view text) {
    auto parsed = parse_json(text);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    json::Value value = std::get<json::Value>(std::move(parsed));
    SaveBody body;
    if (value.is_object()) {
        if (const json::Value* id = json::find(value, "id"); id != nullptr && id->is_string()) {
            body.id = id->get<std::string>();
            if (auto refusal = preset_id_refusal(*body.id)) return *refusal;
        }
        value["id"] = body.id.value_or("");
    }
    try {
        body.preset = NamedPreset::from_json(value);
        body.select = flag(value, "select");
        body.end_draft = flag(value, "end_draft");
    } catch (const json::Error& e) {
        return StatusText{400, std::string("invalid preset: ") + e.what()};
    }
    return body;
}

}  // namespace

Routed post_preset(Daemon& daemon, const Call& call) {
    auto read = read_save_body(call.body);
    if (auto* refusal = std::get_if<StatusText>(&read)) return *refusal;
    SaveBody body = std::get<SaveBody>(std::move(read));
    if (body.end_draft && FROM_PHONE) return StatusText{403, "end_draft is the computer's: a phone holds no draft"};
    if (auto fault = body.preset.check()) return StatusText{400, *fault};
    if (auto too_long = body.preset.check_size()) return *too_long;
    body.preset.resolve_preamp(daemon.design(), daemon.engine.sample_rate());

    PresetSave save{std::move(body.preset), body.id, {}, body.select, body.end_draft, *daemon.engine.current_output.lock(),
                    daemon.engine.sample_rate()};
    if (!save.posted_id) save.fresh_id = daemon.store.lock()->new_id();
    Change change{[save = std::move(save)](Store& next) { return save_preset(next, save); }, true, nullptr};
    if (body.end_draft) return daemon.save(change, body.select);
    if (body.select) daemon.now_playing.hold_selection();  // chosen by hand, kept even when the write fails
    return daemon.update(change);
}

Routed Daemon::save(const Change& change, bool select) {
    {
        // A trial run on a copy: a refusal takes nothing, not even the per-device lock.
        auto held = store.lock();
        Store trial = *held;
        Routed outcome = change.apply(trial);
        if (refused(outcome)) return outcome;
    }
    std::optional<std::pair<std::optional<now_playing::State>, std::uint64_t>> hold;
    if (select) hold = now_playing.hold_selection();
    // The plugins hear the selection once the per-device lock is let go: telling them
    // takes it again.
    Routed outcome = update_remembering(change, true);
    if (refused(outcome)) {
        if (hold) now_playing.undo_hold(std::move(*hold));
        return outcome;
    }
    if (change.tells_selection) tell_selection();
    return outcome;
}

Routed get_selected(StoreService& store, const Call&) { return store.lock()->selected_preset().to_json(); }

}  // namespace zov
