#pragma once
// `LevelSafetyRow`: the row under the graph's line that keeps the equalised sound from
// clipping: "Preamp" with its slider (-24 to +24 dB, detents every 3 dB from -12 to +12,
// double click for 0 dB; disabled while Auto sets it), its value, the "Auto" pill that
// lets the daemon lower the level by the highest boost, and the limiter's pill (none
// while the limiter stage is bypassed; off and disabled before its settings are known).
// Main thread only.

#include <optional>

#include <QString>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app {

class InkText;
namespace ui {
class DetentSlider;
class PillToggle;
}  // namespace ui

class LevelSafetyRow final : public QWidget {
public:
    static constexpr int labelWidth = 52, valueWidth = 54, gap = 9, sliderIdeal = 60;

    LevelSafetyRow(const PanelSource& source, Executor& main, QWidget* parent = nullptr);

    // The limiter pill's help: the base sentence, and the extra loudness when it is on.
    static QString limiterHelp(const std::optional<Toggled>& limiter);

    ui::DetentSlider& slider() const { return *slider_; }
    QString value() const;
    ui::PillToggle& automatic() const { return *auto_; }
    ui::PillToggle& limiter() const { return *limiter_; }

private:
    PanelSource source_;
    ui::DetentSlider* slider_;
    InkText* value_;
    ui::PillToggle* auto_;
    ui::PillToggle* limiter_;
};

}  // namespace korvel::app
