#pragma once
// `BandControls`: the band area of the tweak page for a parametric preset: one chip per
// band in display order (its colour mark and its frequency, "120" or "2.5k") in a row that
// scrolls sideways, the round add button at the row's end, and under the row the cells of
// the selected band, or, for a preset without bands, how to add one. A click on a chip
// selects its band, a click on the picked chip clears the selection; the add button puts a
// 0 dB bell at 1 kHz (a preset holds up to 100 bands). The cells come sliding down into
// place and fade out where they were; the hint fades in once they have gone. Everything is
// read from the graph's source, as a band drag on the graph began while one runs. Main
// thread only.

#include <optional>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/editor_source.h"

namespace korvel::app {

class InkText;
namespace ui {
class AddBandButton;
class BandChip;
class BandInspector;
class PanelScroll;
class SlideLayout;
}  // namespace ui

class BandControls final : public QWidget {
public:
    static constexpr int maxBands = 100;

    BandControls(const HeldView<GraphView>& source, Executor& main, QWidget* parent = nullptr);

    // A chip's text: the frequency in compact form.
    static QString chipText(double hertz);
    // The add button's help.
    static QString addHelp(std::size_t bands);

    // The chips in display order, each with its band index; they slide to new places when
    // the order changes (at once under reduced motion).
    const std::vector<std::pair<int, ui::BandChip*>>& chips() const { return chips_; }
    ui::AddBandButton& addButton() const { return *add_; }
    ui::BandInspector& inspector() const { return *inspector_; }
    // The hint shown for a preset without bands, empty while hidden.
    QString hint() const;

public:
    // The chips' sideways scroll.
    const ui::PanelScroll& chipScroll() const { return *scroll_; }

private:
    void rebuild(const std::optional<Preset>& preset, const std::vector<int>& order, std::optional<int> selected);

    HeldView<GraphView> source_;
    ui::PanelScroll* scroll_;
    QWidget* strip_;
    ui::SlideLayout* stripRow_;
    ui::AddBandButton* add_;
    ui::BandInspector* inspector_;
    InkText* hint_;
    std::vector<std::pair<int, ui::BandChip*>> chips_;
    std::vector<int> shownOrder_;
    struct ChipsLook {
        struct Chip {
            int index;
            double frequency;
            bool bypass;
            bool operator==(const Chip&) const = default;
        };
        std::vector<Chip> bands;  // in display order
        std::optional<int> selected;
        bool one = false;
        bool operator==(const ChipsLook&) const = default;
    };
    std::optional<ChipsLook> chipsLook_;
};

}  // namespace korvel::app
