/*
 * Takes presets in from import text, deletes them, lists them, and reads the posted presets of the
 * draft and compare routes. An import is read as a .korvel file or as APO text, and both ways meet
 * in add_imported. Imports and deletions change the store through a Change given to update, whose
 * function edits the next Store or returns a refusal. A deletion also keeps two plugins from being
 * configured until their settings agree with the store again.
 */
#include "zov/routes/presets.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "eq-core/apo.h"
#include "zov/engine/control.h"
#include "zov/http/route_inputs.h"
#include "zov/plugins/restore.h"
#include "zov/plugins/settings.h"
#include "zov/presets/preset_file.h"
#include "zov/services/write_transaction.h"
#include "zov/store/add_imported.h"
#include "zov/store/preset_delete.h"

namespace zov {

namespace json = korvel::json;

namespace {

// Import texts and their presets are bounded so that what comes in can go out again.
constexpr std::size_t kMaxImportBytes = 262144;

struct ImportBody {
    std::string text;
    std::string format = "auto";  // "auto", "apo" or "korvel"
    // Used for APO text only; a .korvel file is added without looking at it.
    std::optional<std::string> name;
};

ImportBody read_import_body(const json::Value& value) {
    json::expect_object(value, "struct Body");
    ImportBody body;
    body.text = json::to_string(json::need(value, "text"), "text");
    if (const json::Value* format = json::find(value, "format")) {
        body.format = json::to_string(*format, "format");
        if (body.format != "auto" && body.format != "apo" && body.format != "korvel")
            throw json::Error("unknown variant `" + body.format + "`, expected one of `auto`, `apo`, `korvel`");
    }
    // A null name counts as no name; format has no such exception.
    if (const json::Value* name = json::find(value, "name"); name && !name->is_null())
        body.name = json::to_string(*name, "name");
    return body;
}

// A format given by name decides alone. With auto, the first character that isn't white space
// does: "  {..." reads as a .korvel file, "Preamp: -3 dB" as APO text. An empty or blank text has
// no such character and goes to the APO parser.
bool reads_as_korvel_file(const ImportBody& body) {
    if (body.format != "auto") return body.format == "korvel";
    const std::size_t first = body.text.find_first_not_of(" \t\r\n\f\v");
    return first != std::string::npos && body.text[first] == '{';
}

}  // namespace

Routed post_import(Daemon& daemon, const Call& call) {
    auto parsed = parse<ImportBody>(call.body, read_import_body);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    ImportBody body = std::get<ImportBody>(std::move(parsed));
    // Measured after the JSON is decoded, so an escaped line break counts as one byte. A text of
    // exactly 262144 bytes still passes.
    if (body.text.size() > kMaxImportBytes) return StatusText{413, "the text is over 256 KiB"};
    if (reads_as_korvel_file(body)) {
        auto read = import::read_korvel_file(body.text);
        if (auto* message = std::get_if<std::string>(&read)) return StatusText{400, *message};
        return daemon.add_imported(std::get<NamedPreset>(std::move(read)));
    }
    korvel::eq::Preset preset;
    try {
        preset = korvel::eq::apo::parse(body.text, 2);
    } catch (const korvel::eq::apo::Error& e) {
        return StatusText{400, e.what()};
    }
    return daemon.import_preset(import::preset_name(body.name), std::move(preset), std::nullopt);
}

Routed delete_user_preset(Daemon& daemon, const Call& call) {
    auto expected = form_number(call.query, "expected_revision");
    if (auto* refusal = std::get_if<StatusText>(&expected)) return *refusal;
    return daemon.delete_preset(call.params.at(0), std::get<std::optional<std::uint64_t>>(expected));
}

// Whatever find answers other than a handle becomes null, so callers test the result before using
// it.
PluginHandle loaded_plugin(const Daemon& daemon, std::string_view id) {
    auto found = daemon.plugins.find(id);
    return std::holds_alternative<PluginHandle>(found) ? std::get<PluginHandle>(std::move(found)) : nullptr;
}

Routed Daemon::delete_preset(std::string_view id, std::optional<std::uint64_t> expected_revision) {
    // The plugins whose stored settings may lose an entry are not configured meanwhile.
    PluginFaults& faults = engine.control->faults();
    // The locks are taken context-eq first, then per-device; code that takes both in the other
    // order could deadlock with this. The two owners are declared before the unique_locks, so on
    // an early return the mutexes are unlocked before the owners go.
    const auto context_lock = faults.configuring("context-eq");
    const auto device_lock = faults.configuring("per-device");
    std::unique_lock configuring_context(*context_lock);
    std::unique_lock configuring_device(*device_lock);
    const bool remembers = loaded_plugin(*this, "per-device") != nullptr;

    // Filled in by the change through its reference capture, and read only after update has
    // returned without a refusal.
    PresetDeletion deletion;
    Change change{[&](Store& next) -> Routed {
                      // The next store already carries its new revision when the change runs, so
                      // the caller's number is compared with the one before it: a caller who saw 7
                      // matches a next store at 8.
                      if (!revision_expected(expected_revision, next.revision - 1))
                          return StatusText{409, std::string(kStoreChangedSince)};
                      auto outcome = delete_preset_from(next, id);
                      if (auto* refusal = std::get_if<StatusText>(&outcome)) return *refusal;
                      deletion = std::get<PresetDeletion>(std::move(outcome));
                      // The output's remembered preset follows a selection that moved.
                      auto& noted = deletion.changed_plugins;
                      // remember_in is called for its effect on the store as well as its answer,
                      // so it stands before the search. The search keeps per-device from being
                      // listed, and so restored, twice.
                      if (remembers && remember_in(next, *engine.current_output.lock()) &&
                          std::find(noted.begin(), noted.end(), "per-device") == noted.end())
                          noted.push_back("per-device");
                      return state(next);
                  },
                  true, nullptr, std::nullopt, false};
    Routed outcome = update(change);
    if (refused(outcome)) return outcome;
    // A loaded plugin whose settings lost an entry is given them again; one not loaded
    // takes them when it is next configured.
    for (const std::string& plugin_id : deletion.changed_plugins)
        if (PluginHandle plugin = loaded_plugin(*this, plugin_id)) restore_held(plugin);
    // Both locks are held while the settings are restored, but must be let go before
    // tell_selection, which takes the per-device lock again.
    configuring_device.unlock();
    configuring_context.unlock();
    tell_selection();
    // Written, saved and published all the same: the caller learns the id named nothing.
    if (!deletion.found) return StatusText{404, references_taken_off(id)};
    return outcome;
}

Routed Daemon::import_preset(std::string name, korvel::eq::Preset preset, std::optional<std::string> description) {
    return add_imported(imported_record(std::move(preset), std::move(name), std::move(description)));
}

Routed Daemon::add_imported(NamedPreset preset) {
    // Prepared before the selection is held, so a refused import leaves both the selection and an
    // audition as they were.
    if (auto refusal = prepare_imported(preset, design(), engine.sample_rate())) return *refusal;
    // The import drops the overlay: what plays from now on is the user's choice, and an
    // audition ends.
    now_playing.hold_selection();
    // The change refers to the local preset, so it must not be kept or run after this call
    // returns.
    return update(Change{[&preset](Store& next) -> Routed { return add_imported_to(next, preset); }, true,
                         [this] { measurement.end_audition(); }});
}

std::variant<NamedPreset, StatusText> posted_preset(Daemon& daemon, std::string_view body) {
    auto parsed = parse<NamedPreset>(body, [](const json::Value& value) { return NamedPreset::from_json(value); });
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    NamedPreset preset = std::get<NamedPreset>(std::move(parsed));
    if (auto fault = preset.check()) return StatusText{400, *fault};
    if (auto too_long = preset.check_size()) return *too_long;
    // Comes after the checks, so only a preset that passed them is resolved. It uses the output's
    // rate at this moment.
    preset.resolve_preamp(daemon.design(), daemon.engine.sample_rate());
    return preset;
}

// The list is put into the reply as ready text, and the returned value is left empty. Revision and
// text are read under one guard, so the number belongs to the list sent with it.
Routed get_presets(StoreService& store, const Call&) {
    auto store_guard = store.lock();
    reply_revision(store_guard->revision);
    put_reply_text(store_guard->list_text());
    return json::Value();
}

}  // namespace zov
