#pragma once
// The panel's auto-preset views: `ContextEQMenu::entries`, the menu that assigns a preset
// to the playing track, album or artist (a section per scope, headed by how it is matched,
// an item per preset, titled with its name and, where another preset's name reads the
// same, its kind; a "Remove Assignment" where a rule exists, the way back to the selected
// preset while an auto preset plays, and "All Auto Presets…"); `ContextEQNowPlaying`, a
// line that says what plays beside the "Assign Preset" pop-up of that menu; and
// `ContextEQLabel`, shown only while an auto preset plays, with its status and a "Back to"
// button. Every action asks the view again when it runs, so a pick after the track changed
// assigns the new track; once the store is gone the menu is empty and nothing acts. Main
// thread only.

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/context_eq_source.h"
#include "app/ui/kit/popup/popup_entries.h"
#include "app/ui/kit/popup/popup_entry.h"

namespace korvel::app {

class InkText;

namespace ui {
class ActionButton;
class PopUpListButton;
}  // namespace ui

namespace ContextEQMenu {
// What one menu keeps from an open to the next: one run of greyed items, an item a preset
// standing for its id, shown under every scope that cannot be assigned now (a greyed item
// never acts, so it names no scope), and under each scope that can, that run derived with
// the scope's assigning: its chunks made only when reached, and kept from one opening to
// the next. A change of the list makes the greyed items of the rows it changed (and of a
// preset whose title gains or loses its kind beside them).
struct Kept {
    std::optional<PresetList> list;
    std::vector<QString> heard;    // each row's name as it reads
    std::map<QString, int> named;  // how many rows read so
    std::vector<QString> titles;
    std::optional<ui::PopUpEntries> greyed;
    std::map<ContextScope, std::shared_ptr<const ui::PopUpChunk::Derivation>> assigning;
    std::map<ContextScope, ui::PopUpEntries> items;
};
ui::PopUpEntries entries(const HeldView<ContextEQView>& source, Kept& kept);
ui::PopUpEntries entries(const HeldView<ContextEQView>& source);
// "Back to " and the selected preset's name ("Baseline" when no preset has that id).
QString backTitle(ContextEQView& source);
}  // namespace ContextEQMenu

class ContextEQNowPlaying final : public QWidget {
public:
    ContextEQNowPlaying(HeldView<ContextEQView> source, Executor& main, QWidget* parent = nullptr);
    ui::PopUpListButton& assignButton() { return *assign_; }
    QString line() const;
    const InkText& lineText() const { return *title_; }

private:
    HeldView<ContextEQView> source_;
    ContextEQMenu::Kept kept_;
    bool measuredAhead_ = false;
    InkText* title_;
    ui::PopUpListButton* assign_;
};

class ContextEQLabel final : public QWidget {
public:
    ContextEQLabel(HeldView<ContextEQView> source, Executor& main, QWidget* parent = nullptr);
    ui::ActionButton& backButton() { return *back_; }

private:
    HeldView<ContextEQView> source_;
    InkText* status_;
    ui::ActionButton* back_;
};

}  // namespace korvel::app
