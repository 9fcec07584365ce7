#pragma once
// `EditorPinned`: the upper part of the panel's editing pages (the first page, the tweak
// page and the sound page): the preset bar (with undo and redo on the tweak page), the
// offer to make the headphone correction on screen the output's own (while the output has
// none and was not offered it yet: "Use as Correction for …" or "Not Now"), the
// response graph in its well (172 high, dimmed while the equaliser is off), the line that
// says what it shows, the preamp and limiter row, and on the sound page the cells of the
// selected band of a parametric preset. On the first page a press on the graph (or Return
// or Space while it has the focus) opens the tweak page, as does a band becoming selected
// or a band added on the graph. Main thread only.

#include <optional>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class GraphLine;
class GraphStatus;
class LevelSafetyRow;
class PresetBar;
namespace ui {
class ActionButton;
class BandInspector;
class ResponseGraph;
}  // namespace ui

class EditorPinned final : public QWidget {
public:
    static constexpr int graphHeight = 172;

    EditorPinned(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent = nullptr);

    // The page drawn (the frame follows the panel's page through `setPage`).
    void setPage(PanelState page);
    // The band whose cells the sound page shows: none off the sound page, for a 10-band
    // preset, without a selection or for a selection outside the bands.
    static std::optional<int> drawer(const std::optional<Preset>& preset, std::optional<int> selected, PanelState page);

    PresetBar& bar() const { return *bar_; }
    ui::ResponseGraph& graph() const { return *graph_; }
    GraphLine& line() const;
    GraphStatus& status() const { return *status_; }
    LevelSafetyRow& level() const { return *level_; }
    ui::BandInspector& inspector() const { return *inspector_; }
    // The correction offer's row and its two buttons.
    QWidget& offer() const { return *offer_; }
    ui::ActionButton& useAsCorrection() const { return *useAsCorrection_; }
    ui::ActionButton& notNow() const { return *notNow_; }
    // The offer's button title for an output's name (none: "This output").
    static QString offerTitle(const std::optional<std::string>& outputName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Opens the tweak page when the panel is live on its first page.
    void jumpToTweak();
    void refresh();

    // What the part reads and sends: the graph, whether a switch or a save runs, the output
    // and the correction it may take.
    HeldView<GraphView> graphSource_;
    HeldView<PresetsView> presets_;
    HeldView<OutputView> output_;
    HeldView<CorrectionOfferView> correction_;
    PanelModel& model_;
    PanelState page_ = PanelState::glance;
    PresetBar* bar_;
    QWidget* offer_;
    ui::ActionButton* useAsCorrection_;
    ui::ActionButton* notNow_;
    QWidget* well_;
    ui::ResponseGraph* graph_;
    GraphStatus* status_;
    LevelSafetyRow* level_;
    ui::BandInspector* inspector_;
    std::optional<int> lastSelected_;
};

}  // namespace korvel::app
