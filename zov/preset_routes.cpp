/*
 * Serves the preset list, the import of a preset and the deletion of one. The import and delete
 * handlers read and check the request, then call a Daemon method, which makes its change in a
 * function passed to update(). That function works on the next store and either answers a refusal
 * or the reply. Listing only reads, under the store's lock.
 */
#include "zov/preset_routes.h"

#include <string>
#include <utility>

#include "eq-core/apo.h"
#include "zov/add_imported.h"
#include "zov/korvel_file.h"
#include "zov/preset_delete.h"
#include "zov/route_inputs.h"
#include "zov/write_transaction.h"

namespace zov {

namespace json = korvel::json;

namespace {

// Import texts and their presets are bounded so that what comes in can go out again.
constexpr std::size_t kMaxImportBytes = 262144;

struct ImportBody {
    std::string text;
    std::string format = "auto";  // "auto", "apo" or "korvel"
    std::optional<std::string> name;
};

// Throws json::Error on a bad body, and post_import lets parse() run it to get a refusal to answer
// with. A null name counts as none given.
ImportBody read_import_body(const json::Value& value) {
    json::expect_object(value, "struct Body");
    ImportBody body;
    body.text = json::to_string(json::need(value, "text"), "text");
    if (const json::Value* format = json::find(value, "format")) {
        body.format = json::to_string(*format, "format");
        if (body.format != "auto" && body.format != "apo" && body.format != "korvel")
            throw json::Error("unknown variant `" + body.format + "`, expected one of `auto`, `apo`, `korvel`");
    }
    if (const json::Value* name = json::find(value, "name"); name && !name->is_null())
        body.name = json::to_string(*name, "name");
    return body;
}

// An explicit format decides alone. With "auto", the first character that is not white space
// decides: "\n {" is taken as a korvel file, while "Preamp" and a blank text go to the other
// reader. The brace is only a hint, so a text that then fails to read is answered with 400.
bool reads_as_korvel_file(const ImportBody& body) {
    if (body.format != "auto") return body.format == "korvel";
    const std::size_t first = body.text.find_first_not_of(" \t\r\n\f\v");
    return first != std::string::npos && body.text[first] == '{';
}

Routed post_import(Daemon& daemon, const Call& call) {
    auto parsed = parse<ImportBody>(call.body, read_import_body);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    ImportBody body = std::get<ImportBody>(std::move(parsed));
    // Measured on the decoded text, so JSON escapes in the body do not count: 262144 bytes pass
    // and 262145 are refused.
    if (body.text.size() > kMaxImportBytes) return StatusText{413, "the text is over 256 KiB"};
    if (reads_as_korvel_file(body)) {
        auto read = import::read_korvel_file(body.text);
        if (auto* message = std::get_if<std::string>(&read)) return StatusText{400, *message};
        // The name in the request is not used on this path; it applies only to the other format.
        return daemon.add_imported(std::get<NamedPreset>(std::move(read)));
    }
    korvel::eq::Preset preset;
    try {
        preset = korvel::eq::apo::parse(body.text, 2);
    } catch (const korvel::eq::apo::Error& e) {
        return StatusText{400, e.what()};
    }
    return daemon.add_imported(imported_record(std::move(preset), import::preset_name(body.name), std::nullopt));
}

Routed delete_preset_route(Daemon& daemon, const Call& call) {
    auto expected = form_number(call.query, "expected_revision");
    if (auto* refusal = std::get_if<StatusText>(&expected)) return *refusal;
    return daemon.delete_preset(call.params.at(0), std::get<std::optional<std::uint64_t>>(expected));
}

}  // namespace

Routed Daemon::delete_preset(std::string_view id, std::optional<std::uint64_t> expected_revision) {
    // Filled by the change function through its reference capture and read once update() has
    // returned.
    PresetDeletion deletion;
    Change change{[&](Store& next) -> Routed {
                      // The next store already carries the raised revision, so one is taken off to
                      // get the one the client saw. A client that expects 7 matches a next store
                      // at 8.
                      if (!revision_expected(expected_revision, next.revision - 1))
                          return StatusText{409, std::string(kStoreChangedSince)};
                      auto outcome = delete_preset_from(next, id);
                      if (auto* refusal = std::get_if<StatusText>(&outcome)) return *refusal;
                      deletion = std::get<PresetDeletion>(std::move(outcome));
                      return state(next);
                  },
                  true, nullptr};
    Routed outcome = update(change);
    // Tested before deletion.found, because a refused change may never have filled in the deletion
    // and would look like an unknown id.
    if (refused(outcome)) return outcome;
    // Written, saved and published all the same: the caller learns the id named nothing.
    if (!deletion.found) return StatusText{404, references_taken_off(id)};
    return outcome;
}

Routed Daemon::add_imported(NamedPreset preset) {
    // Done before update(), so a preset refused here never starts a store change. It may alter the
    // preset, and the altered one is what gets added.
    if (auto refusal = prepare_imported(preset, design(), sample_rate())) return *refusal;
    return update(Change{[&preset](Store& next) -> Routed { return add_imported_to(next, preset); }, true, nullptr});
}

// The handlers keep a reference to the daemon, so it must outlive every call made through its
// router.
void add_preset_routes(Daemon& daemon) {
    daemon.router.add("GET", "/presets", [&daemon](const Call&) -> Routed {
        // Held until the handler returns, so the revision and the list come from the same state of
        // the store.
        auto store_guard = daemon.store.lock();
        reply_revision(store_guard->revision);
        return store_guard->list();
    });
    daemon.router.add("POST", "/presets/import", [&daemon](const Call& call) { return post_import(daemon, call); });
    daemon.router.add("DELETE", "/presets/{id}",
                      [&daemon](const Call& call) { return delete_preset_route(daemon, call); });
}

}  // namespace zov
