#pragma once
// `LevelSafetyRow`: the row under the graph's line that keeps the equalised sound from
// clipping: "Preamp" with its slider (-24 to +24 dB, detents every 3 dB from -12 to +12,
// double click for 0 dB; disabled while Auto sets it), its value, the "Auto" pill that
// lets the daemon lower the level by the highest boost, and the limiter's pill (none
// while the limiter stage is bypassed; off and disabled before its settings are known).
// In the editor window the slider is wider and two views come with it: the output's
// level line behind the slider's bottom edge, cut open where the knob stands, and the
// limiting readout hanging under the value text (drawn in the row's parent, which keeps
// room for it under the row). Main thread only.

#include <optional>
#include <utility>

#include <QPointer>

#include <QString>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/panel/ink_text.h"

namespace korvel::app {

class LevelLine;
namespace ui {
class DetentSlider;
class PillToggle;
}  // namespace ui

class LevelSafetyRow final : public QWidget {
public:
    static constexpr int labelWidth = 52, valueWidth = 54, gap = 9, sliderIdeal = 60, editorSliderIdeal = 100;
    // How far under the row the views that hang below it reach down to the level line's
    // tick: the editor window keeps that room.
    static constexpr int levelLineGap = 8;

    // `editor`: the editor window's row, with the level line and the limiting readout.
    LevelSafetyRow(const PanelSource& source, Executor& main, QWidget* parent = nullptr, bool editor = false);
    ~LevelSafetyRow() override;

    // The limiter pill's help: the base sentence, and the extra loudness when it is on.
    static QString limiterHelp(const std::optional<Toggled>& limiter);

    ui::DetentSlider& slider() const { return *slider_; }
    QString value() const;
    InkText& valueText() const { return *value_; }
    ui::PillToggle& automatic() const { return *auto_; }
    ui::PillToggle& limiter() const { return *limiter_; }
    // The editor window's level line and limiting readout (none in the panel), and the
    // readout's text while it is seen (empty under half a decibel held).
    LevelLine* levelLine() const { return level_; }
    InkText* limitingReadout() const { return limiting_; }
    QString limiting() const;

    // The gap cut into a level line `width` wide where the slider's knob stands for a
    // preamp in dB: its left edge and its width (the knob's). The line spans the knob's
    // travel, so -24 dB opens it at the left end and +24 dB at the right end.
    static std::pair<double, double> knobHole(double preampDb, double width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Places the level line and the readout against the slider.
    void hang();
    void showLimiting();

    // What the row reads and sends: the preset in view and its edits, the limiter's plugin
    // and switch, and the output's level.
    HeldView<GraphView> graph_;
    HeldView<PresetsView> presets_;
    HeldView<LevelsView> levels_;
    HeldView<PluginSwitchesView> stages_;
    ui::DetentSlider* slider_;
    InkText* value_;
    ui::PillToggle* auto_;
    ui::PillToggle* limiter_;
    LevelLine* level_ = nullptr;
    // In the row's parent while it has one, so that it may hang below the row.
    QPointer<InkText> limiting_;
    bool limitingShown_ = false;
};

}  // namespace korvel::app
