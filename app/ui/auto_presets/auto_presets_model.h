#pragma once
// The Auto Presets window's model over its source: the rows of the rules (the last rules
// the source had while it has none), the names typed in this window for "name:" keys, the
// cached search index of the record of music seen playing, and the add sheet while it is
// open (`AddAutoPreset`): the query, the chosen candidate, the preset to use (which falls
// back to the selected or first preset when it is deleted, and says so), whether adding is
// possible, the rule it would replace, the moves of the arrow keys through the results,
// and the commit that closes the sheet and assigns. Main thread only.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/store/sources/auto_presets_source.h"
#include "app/ui/auto_presets/auto_presets_list.h"
#include "app/ui/auto_presets/offered_presets.h"

namespace korvel::app::ui {

class AutoPresetsModel;

class AddAutoPreset {
public:
    explicit AddAutoPreset(AutoPresetsModel& model);

    const std::string& query();
    // A different text clears the choice.
    void setQuery(std::string text);
    const std::optional<std::string>& chosenID();
    void choose(std::optional<std::string> id) { chosenID_.set(std::move(id)); }
    const std::string& preset();
    // Picking a preset ends the notice of a fall-back.
    void setPreset(std::string id);
    bool fellBack();

    bool typed();
    std::vector<AutoPresetsList::Found> found();
    std::vector<AutoPresetsList::Found> typedRows();
    std::vector<AutoPresetsList::Found> rows();
    std::optional<AutoPresetsList::Found> chosen();
    // The preset a commit assigns; a deleted one falls back to the starting preset.
    std::string using_();
    bool canAdd();
    std::optional<std::string> presetGone();
    // The name of the preset the chosen item plays already ("" when that preset is gone).
    std::optional<std::string> replacing();
    std::string announcement();
    void move(int step);

private:
    AutoPresetsModel& model_;
    Observed<std::string> query_;
    Observed<std::optional<std::string>> chosenID_;
    Observed<std::string> preset_;
    Observed<bool> fellBack_{false};
};

class AutoPresetsModel {
public:
    explicit AutoPresetsModel(HeldView<AutoPresetsSource> source);

    HeldView<AutoPresetsSource> source;
    // The source's answers while the store lives; nothing once it is gone, when assigning
    // does nothing.
    const PresetList& presets() { return source.live() ? source->presets() : PresetList::none(); }
    std::vector<SeenTrack> seenRows() { return source.live() ? source->seenRows() : std::vector<SeenTrack>{}; }
    bool available() { return source.live() && source->contextEQAvailable(); }
    std::optional<AppMessage> note() { return source.live() ? source->contextAssignmentNote() : std::nullopt; }
    std::optional<AppMessage> lastError() { return source.live() ? source->lastError() : std::nullopt; }
    void assign(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
        if (source.live()) source->assignContext(scope, key, std::move(presetID));
    }
    // Names typed in this window for "name:" keys, by scope.
    Observed<AutoPresetsList::Typed> typed;
    // The open add sheet, if any.
    Observed<std::shared_ptr<AddAutoPreset>> adding;
    // The presets the add sheets offer, kept from one sheet to the next.
    OfferedPresets offered;

    std::vector<AutoPresetsList::Row> rows();
    // The source's rules, kept; the last kept ones while it has none.
    const ContextEQSettings& keptRules();
    const AutoPresetsList::Index& searchIndex();
    std::string startingPreset();
    std::optional<std::string> why();
    // Opens the add sheet while auto presets can be used.
    void add();
    void commit();
    // Removes a rule while auto presets can be used.
    void remove(const AutoPresetsList::Row& row);
    // The window closed: the sheet goes with it.
    void closed() { adding.set(nullptr); }

private:
    ContextEQSettings kept_;
    using Token = std::array<std::optional<std::string>, 5>;
    std::optional<std::pair<Token, AutoPresetsList::Index>> index_;
};

}  // namespace korvel::app::ui
