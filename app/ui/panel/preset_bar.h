#pragma once
// `PresetBar`: the first row of the panel's first and tweak pages. It names the preset
// that plays (the automatic one while one applies, else the selected one) on a pop-up
// that lists the presets of its kind, built-in ones first; an info button "About this
// preset" (its bubble the card of `PresetAbout`) while the preset has a description or a
// tip that applies; on the tweak page the
// undo and redo buttons; the "Preset actions" pop-up ends the row (new, duplicate, rename,
// headphone correction, the EQ type, import, manage, delete, plugins, settings).
// Renaming happens in place: the row turns into a name field (Return keeps a non-empty
// trimmed name as one undoable edit, Escape keeps the old one). The lists are made when
// they open, so they show the store of that moment. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/kit/popup/popup_entry.h"
#include "app/ui/panel/preset_note.h"

class QLineEdit;

namespace korvel::app {

namespace ui {
class InfoButton;
class PopUpListButton;
}  // namespace ui
class UndoRedoButtons;
class PanelModel;

class PresetBar final : public QWidget {
public:
    // In the panel (`panel` given) the info button opens the panel's one help bubble.
    PresetBar(const PanelSource& source, Executor& main, PanelModel* panel = nullptr, QWidget* parent = nullptr);

    // What the bar reads of the panel's views and the commands its menus send.
    struct Reads {
        std::function<bool()> enabled;
        HeldView<PresetsView> presets;
        HeldView<GraphView> graph;
        HeldView<OutputView> output;
        std::shared_ptr<Analytics> analytics;
        HeldView<PluginSwitchesView> stages;
        // The preset playing, the headphone picker, Manage Presets and the settings.
        HeldView<PanelWindowsView> windows;
        std::function<void()> chooseImportFile;
        std::function<void()> chooseExportFile;
        static Reads of(const PanelSource& source);
    };

    // The preset pop-up's entries for a kind (its presets, built-in ones first, each group
    // in stored order, under their heading), and the actions pop-up's (the current preset,
    // if any, and what starts renaming).
    static std::vector<ui::PopUpEntry> presetEntries(const Reads& source, Kind kind);
    static std::vector<ui::PopUpEntry> moreEntries(const Reads& source, const std::optional<Preset>& current,
                                                   std::function<void()> rename);
    // The "EQ Type" row with its side list of the two kinds, the current one ticked.
    static ui::PopUpEntry typeRow(const Reads& source);
    // What the bar's info button says about the preset being edited (none: no button).
    static std::optional<PresetNote> note(const Reads& source);
    // The preset that plays, as stored; none when no listed preset has its id.
    static std::optional<Preset> current(const Reads& source);

    // The tweak page shows the undo and redo buttons.
    void setTweak(bool tweak);
    void startRename();
    bool renaming() const;

    ui::PopUpListButton& presetButton() const { return *preset_; }
    ui::PopUpListButton& actionsButton() const { return *actions_; }
    UndoRedoButtons& undoRedo() const { return *undoRedo_; }
    ui::InfoButton& about() const { return *about_; }
    QLineEdit& nameField() const { return *field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void submit();
    void endRename();

    Reads source_;
    QString presetTitle_;  // the preset button's title as drawn last
    QWidget* row_;
    ui::PopUpListButton* preset_;
    ui::InfoButton* about_;
    UndoRedoButtons* undoRedo_;
    ui::PopUpListButton* actions_;
    QLineEdit* field_;
};

}  // namespace korvel::app
