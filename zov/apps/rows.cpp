/*
 * Merges the engine's running apps with the saved volume rows into the list clients see, and turns
 * the same saved rows into levels for the engine. `rows` builds the list in three passes, the
 * later two skipping ids already listed, then sorts it; `rows_json` wraps the result for sending.
 * The functions keep no state between calls.
 */
#include "zov/apps/rows.h"

#include <algorithm>
#include <tuple>

#include <unicode/unistr.h>

#include "base/json.h"
#include "base/json/record_writer.h"
#include "eq-macos/apps/identity.h"

namespace zov::apps {

namespace json = korvel::json;

namespace {

// ICU lowers letters outside ASCII too, which a byte-by-byte lowering of UTF-8 could not.
std::string lowercased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
    return out;
}

}  // namespace

bool valid_id(std::string_view id) { return id == kSystem || korvel::engine::apps::well_formed(id); }

std::string name(std::string_view id, const std::vector<App>& running, const std::string* saved_name) {
    for (const App& app : running)
        if (app.id == id) return app.name;
    if (saved_name != nullptr) return *saved_name;
    if (id == kSystem) return std::string(kSystemName);
    return std::string(id);
}

std::vector<Row> rows(const std::vector<App>& running, const std::map<std::string, Saved>& saved) {
    std::vector<Row> out;
    auto listed = [&](std::string_view id) {
        return std::any_of(out.begin(), out.end(), [&](const Row& row) { return row.id == id; });
    };
    for (const App& app : running) {
        auto row = saved.find(app.id);
        // A saved row is enough to list an app that is not regular.
        if (!app.regular && app.id != kSystem && row == saved.end()) continue;
        // Without a saved row an app shows 0 dB and unmuted.
        out.push_back(Row{app.id, app.name, app.playing, app.call, row != saved.end() ? row->second.db : 0.0,
                          row != saved.end() && row->second.mute, app.applied});
    }
    for (const auto& [id, row] : saved)
        if (!listed(id)) out.push_back(Row{id, row.name, false, false, row.db, row.mute, true});
    if (!listed(kSystem)) {
        auto row = saved.find(std::string(kSystem));
        out.push_back(Row{std::string(kSystem), std::string(kSystemName), false, false,
                          row != saved.end() ? row->second.db : 0.0, row != saved.end() && row->second.mute, true});
    }
    // Keys made once per row; a stable sort keeps ties in the order above.
    using Key = std::tuple<bool, bool, std::string>;
    std::vector<std::pair<Key, Row>> keyed;
    keyed.reserve(out.size());
    // False sorts before true, hence `!row.playing`: a playing "Zed" has the key (false, false,
    // "zed") and comes before an idle "Abc" with (true, false, "abc"). `std::move` is just a cast
    // here; the row is moved inside `emplace_back`, after its key was made.
    for (Row& row : out) keyed.emplace_back(Key{!row.playing, row.id == kSystem, lowercased(row.name)}, std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.clear();
    for (auto& [key, row] : keyed) out.push_back(std::move(row));
    return out;
}

json::Value rows_json(const std::vector<Row>& rows) {
    return json::write_sorted(korvel::apps::Apps{rows});
}

std::map<std::string, korvel::engine::Level> levels(const std::map<std::string, Saved>& saved) {
    std::map<std::string, korvel::engine::Level> out;
    for (const auto& [id, row] : saved) out[id] = korvel::engine::Level{row.db, row.mute};
    return out;
}

}  // namespace zov::apps
