/*
 * Turns the source's rules, presets and seen music into what the window and its add sheet read,
 * and sends additions and removals back through `assign`. The sheet stores only the text, the
 * chosen identity, the preset id and a fall-back flag; its candidates and whether it can add are
 * worked out again at each call, so they follow the source. `commit` reads the open sheet, closes
 * it and then assigns. The sheet holds a plain reference to the model, so the model has to outlive
 * it.
 */
#include "app/ui/auto_presets/auto_presets_model.h"

#include <algorithm>
#include <chrono>

#include "app/client/app_message.h"

namespace korvel::app::ui {

namespace {

bool listed(const PresetList& presets, const std::string& id) { return presets.contains(id); }

const Preset* named(const PresetList& presets, const std::string& id) { return presets.find(id); }

std::string trimmed(const std::string& t) {
    const auto first = t.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    const auto last = t.find_last_not_of(" \t\n\r\f\v");
    return t.substr(first, last - first + 1);
}

}  // namespace

AutoPresetsModel::AutoPresetsModel(HeldView<AutoPresetsSource> s) : source(std::move(s)) {}

const ContextEQSettings& AutoPresetsModel::keptRules() {
    // No answer leaves `kept_` untouched, so the rows stay listed meanwhile; before the first
    // answer it is the default value. Callers get a reference to the member, which a later call
    // may overwrite.
    if (auto rules = source.live() ? source->autoPresetRules() : std::nullopt) kept_ = std::move(*rules);
    return kept_;
}

std::vector<AutoPresetsList::Row> AutoPresetsModel::rows() {
    const ContextEQSettings& rules = keptRules();
    return AutoPresetsList::rows(rules, presets(), seenRows(), typed.get());
}

const AutoPresetsList::Index& AutoPresetsModel::searchIndex() {
    const std::vector<SeenTrack> seen = seenRows();
    auto stamp = [](const SeenTrack& row) {
        return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(row.lastSeen.time_since_epoch()).count());
    };
    // The index is made again only when one of these five values differs; the rows in between are
    // not compared. An empty record leaves the last four slots without a value.
    Token token{std::to_string(seen.size())};
    if (!seen.empty()) {
        token[1] = stamp(seen.front());
        token[2] = seen.front().track;
        token[3] = seen.front().title;
        token[4] = stamp(seen.back());
    }
    // Replacing the index ends the life of the former one, so a reference from an earlier call
    // must not be kept across this one.
    if (!index_ || index_->first != token) index_.emplace(token, AutoPresetsList::Index(seen));
    return index_->second;
}

std::string AutoPresetsModel::startingPreset() {
    const PresetList& listedNow = presets();
    const std::string selected = source.live() ? source->selectedID() : std::string();
    if (listed(listedNow, selected)) return selected;
    // With no presets the answer is "", which `using_` takes as having nothing to fall back to.
    return listedNow.empty() ? std::string() : listedNow.front().id;
}

std::optional<std::string> AutoPresetsModel::why() {
    if (available()) return std::nullopt;
    return localized("Auto presets is off, so you can't add or remove one.");
}

void AutoPresetsModel::add() {
    if (!available()) return;
    adding.set(std::make_shared<AddAutoPreset>(*this));
}

void AutoPresetsModel::commit() {
    std::shared_ptr<AddAutoPreset> sheet = adding.peek();
    if (!sheet) return;
    std::optional<AutoPresetsList::Found> chosen = sheet->chosen();
    if (!sheet->canAdd() || !chosen) return;
    const std::string preset = sheet->using_();
    // The local shared pointer keeps the sheet's object alive to the end of this call, although
    // the model lets go of it here.
    adding.set(nullptr);
    // The name is stored before the rule is assigned, so a row made for the new rule can already
    // find it.
    if (chosen->typed) typed.modify([&](AutoPresetsList::Typed& t) { t[chosen->scope][chosen->key] = chosen->name; });
    assign(chosen->scope, chosen->key, preset);
}

void AutoPresetsModel::remove(const AutoPresetsList::Row& row) {
    if (!available()) return;
    assign(row.scope, row.key, std::nullopt);
}

AddAutoPreset::AddAutoPreset(AutoPresetsModel& model) : model_(model), preset_(model.startingPreset()) {}

const std::string& AddAutoPreset::query() { return query_.get(); }

void AddAutoPreset::setQuery(std::string text) {
    // Setting the same text again must not lose the choice, hence the early return.
    if (text == query_.peek()) return;
    query_.set(std::move(text));
    chosenID_.set(std::nullopt);
}

const std::optional<std::string>& AddAutoPreset::chosenID() { return chosenID_.get(); }
const std::string& AddAutoPreset::preset() { return preset_.get(); }

void AddAutoPreset::setPreset(std::string id) {
    preset_.set(std::move(id));
    fellBack_.set(false);
}

bool AddAutoPreset::fellBack() { return fellBack_.get(); }

bool AddAutoPreset::typed() { return !trimmed(query()).empty(); }

std::vector<AutoPresetsList::Found> AddAutoPreset::found() {
    return AutoPresetsList::search(query(), model_.searchIndex());
}

std::vector<AutoPresetsList::Found> AddAutoPreset::typedRows() {
    // A typed candidate with the identity of a search result is left out, so `rows` doesn't offer
    // that music twice and a lookup by identity isn't ambiguous between the two.
    const auto results = found();
    std::vector<AutoPresetsList::Found> out;
    for (auto& f : AutoPresetsList::typedNames(query()))
        if (std::none_of(results.begin(), results.end(), [&](const auto& r) { return r.id() == f.id(); }))
            out.push_back(std::move(f));
    return out;
}

std::vector<AutoPresetsList::Found> AddAutoPreset::rows() {
    auto out = found();
    for (auto& f : typedRows()) out.push_back(std::move(f));
    return out;
}

std::optional<AutoPresetsList::Found> AddAutoPreset::chosen() {
    const auto& id = chosenID();
    if (!id) return std::nullopt;
    // Only the identity is stored, so the candidate is looked up in the present rows. One that has
    // dropped out of them gives no value, and `canAdd` turns false.
    for (auto& f : rows())
        if (f.id() == *id) return f;
    return std::nullopt;
}

// More than a read: when the stored preset is no longer listed, this writes the starting preset
// into the sheet.
std::string AddAutoPreset::using_() {
    const PresetList& presets = model_.presets();
    if (listed(presets, preset())) return preset_.peek();
    const std::string start = model_.startingPreset();
    if (start.empty()) return preset_.peek();
    const bool had = !preset_.peek().empty();
    setPreset(start);
    // This has to follow `setPreset`, which clears the flag. Going from a deleted "b" to "a"
    // raises it; going from "" to "a" does not, as nothing had been chosen.
    fellBack_.set(had);
    return preset_.peek();
}

bool AddAutoPreset::canAdd() {
    if (!model_.available() || !chosen()) return false;
    return listed(model_.presets(), using_());
}

std::optional<std::string> AddAutoPreset::presetGone() {
    // `using_` runs first because it may raise the flag that the next line reads.
    const std::string id = using_();
    if (!fellBack()) return std::nullopt;
    const Preset* p = named(model_.presets(), id);
    if (!p) return std::nullopt;
    return localized("The preset you chose was deleted. ") + p->name + localized(" is chosen now.");
}

std::optional<std::string> AddAutoPreset::replacing() {
    auto picked = chosen();
    if (!picked) return std::nullopt;
    ContextEQSettings rules = model_.keptRules();
    const auto& map = scopeMap(rules, picked->scope);
    auto rule = map.find(picked->key);
    if (rule == map.end()) return std::nullopt;
    const Preset* p = named(model_.presets(), rule->second);
    return p ? p->name : std::string();
}

std::string AddAutoPreset::announcement() {
    if (!typed()) return {};
    // Only matches from the record count. The rows offering the typed text as a name do not, so
    // "No results" can be announced while such rows are listed.
    const std::size_t n = found().size();
    if (n == 0) return localized("No results");
    if (n == 1) return localized("1 result");
    return std::to_string(n) + localized(" results");
}

void AddAutoPreset::move(int step) {
    const auto list = rows();
    if (list.empty()) return;
    const auto& id = chosenID_.peek();
    auto at = id ? std::find_if(list.begin(), list.end(), [&](const auto& f) { return f.id() == *id; }) : list.end();
    std::size_t next = 0;
    // Without a choice, or with one no longer listed, a step down starts at the first row and a
    // step up at the last.
    if (at == list.end()) {
        next = step > 0 ? 0 : list.size() - 1;
    } else {
        const auto from = static_cast<long>(at - list.begin());
        // Signed arithmetic lets a step above the first row reach -1 and be clamped to 0 instead
        // of wrapping. With 5 rows, +1 from index 4 gives 5, clamped back to 4.
        next = static_cast<std::size_t>(std::clamp<long>(from + step, 0, static_cast<long>(list.size()) - 1));
    }
    chosenID_.set(list[next].id());
}

}  // namespace korvel::app::ui
