#pragma once
// `TweakPart`: the lower part of the tweak page, under the preset bar and the graph: the
// band controls (chips and cells for a parametric preset; the faders and the line
// "Double-click a fader to set it to 0." for a 10-band one) and the advice about the
// preset's bands, disabled while a preset switch or a save runs; then a hairline and the
// page's two buttons, "Open full editor", which opens the preset editor window, and
// "Done", back to the first page. Main thread only.

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class AdviceLine;
class BandControls;
class GraphicControls;
class InkText;
namespace ui {
class AccentRingButton;
class ActionButton;
}  // namespace ui

class TweakPart final : public QWidget {
public:
    TweakPart(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent = nullptr);

    BandControls& bands() const { return *bands_; }
    GraphicControls& faders() const { return *faders_; }
    // The line under the faders, empty while hidden.
    QString tweakLine() const;
    AdviceLine& advice() const { return *advice_; }
    ui::AccentRingButton& openEditor() const { return *open_; }
    ui::ActionButton& done() const { return *done_; }

private:
    // What the part reads: the preset in view, whether a switch or a save runs, and the
    // full editor it opens.
    HeldView<GraphView> graph_;
    HeldView<PresetsView> presets_;
    HeldView<PanelWindowsView> windows_;
    QWidget* controls_;
    BandControls* bands_;
    GraphicControls* faders_;
    InkText* line_;
    AdviceLine* advice_;
    ui::AccentRingButton* open_;
    ui::ActionButton* done_;
};

}  // namespace korvel::app
