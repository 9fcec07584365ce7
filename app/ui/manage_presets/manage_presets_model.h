#pragma once
// What the Manage Presets window shows and does, apart from drawing: the user's own presets
// in sections by kind (`ManagePresetsList`), the picked rows with their anchor and cursor
// and the rules of clicks with and without Shift and Control, the arrow keys and Select
// All (`ListSelection`), and the model that ties them to the deletion through the
// window's source, with the notes on what a deletion changed (`ManagePresetsModel`).
// Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <Qt>

#include "app/runtime/observed.h"
#include "app/store/sources/manage_presets_source.h"
#include "app/wire/preset_list.h"

namespace korvel::app::ui {

namespace ManagePresetsList {
struct Section {
    Kind kind;
    std::string heading;
    std::vector<PresetRow> presets;  // the list's own rows
    bool operator==(const Section&) const = default;
};
// Parametric first, then graphic; only presets that are not built in; no empty section.
std::vector<Section> sections(const PresetList& presets);
std::string deleteTitle(int picked);
std::string confirmTitle(int picked);
std::string confirmMessage(int picked, int inUse);
std::vector<std::string> notes(const std::vector<ManagePresetsView::Deletion>& records);
}  // namespace ManagePresetsList

struct ListSelection {
    std::set<std::string> ids;
    std::optional<std::string> anchor, cursor;
    bool operator==(const ListSelection&) const = default;

    // Shift spans from the anchor (Control adds the span); Control alone toggles.
    void click(const std::string& id, const std::vector<std::string>& order, Qt::KeyboardModifiers modifiers);
    void move(int step, const std::vector<std::string>& order, bool extend);
    void selectAll(const std::vector<std::string>& order);
    // Keeps only what is still listed.
    void prune(const std::vector<std::string>& order);
};

class ManagePresetsModel {
public:
    explicit ManagePresetsModel(HeldView<ManagePresetsView> source);

    HeldView<ManagePresetsView> source;
    Observed<ListSelection> selection;
    Observed<bool> confirming{false};
    Observed<bool> deleting{false};
    Observed<std::vector<std::string>> notes;
    Observed<std::optional<std::string>> keyed;  // the row the arrow keys moved to
    std::int64_t closings = 0;

    // The listed ids in the sections' order, made again only for a new list.
    const std::vector<std::string>& order();
    std::vector<std::string> picked();
    void click(const std::string& id, Qt::KeyboardModifiers modifiers);
    void move(int step, bool extend);
    void selectAll();
    // A key that reached the window; true when handled.
    bool key(int key, Qt::KeyboardModifiers modifiers);
    void askToDelete();
    // How many picked presets an auto preset or an output's correction uses.
    int inUse();
    void remove();
    void closed();

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    PresetList ordered_;  // the list `order_` was made from
    std::vector<std::string> order_;
    bool orderMade_ = false;
};

}  // namespace korvel::app::ui
