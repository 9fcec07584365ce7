#pragma once
// `GraphicControls`: the fader bank of a 10-band preset, in a well 160 high: one column
// per band in stored order, its gain above ("+3.0"), its fader, its frequency below
// ("1k"). A fader's every new value is one grouped edit of that band's gain, so a drag
// lands as one undo step. Main thread only.

#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/editor_source.h"

class QHBoxLayout;

namespace korvel::app {

class InkText;
class VerticalSlider;

class GraphicControls final : public QWidget {
public:
    static constexpr int height = 160;

    GraphicControls(const HeldView<GraphView>& source, Executor& main, QWidget* parent = nullptr);

    struct Column {
        InkText* gain;
        VerticalSlider* fader;
        InkText* frequency;
    };
    const std::vector<Column>& columns() const { return columns_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void show(const std::optional<Preset>& preset);

    HeldView<GraphView> source_;
    QHBoxLayout* row_;
    std::vector<Column> columns_;
};

}  // namespace korvel::app
