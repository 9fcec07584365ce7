#pragma once
// `GraphStatus`: the row under the panel's graph around its line: a warning triangle
// before a tip that warns, the line itself (which reports the tip it shows while it is on
// screen), the "Why" button of a tip that explains itself, and at the right end, while
// the equaliser is on and the plugins change the sound, the graph key: named when it
// fits beside the whole sentence, bare strokes when only they fit, else none. The key
// never makes the row taller. Main thread only.

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/panel/graph_line.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class GraphKey;
class GraphLine;
namespace ui {
class TipInfo;
}

class GraphStatus final : public QWidget {
public:
    // With the panel's model the line follows what the graph points at (GraphLine).
    GraphStatus(const PanelSource& source, Executor& main, QWidget* parent = nullptr, PanelModel* model = nullptr);
    void setPage(PanelState page);

    GraphLine& line() const { return *line_; }
    // What the row shows now: the triangle, the "Why" button, the key (none, or named).
    bool warns() const;
    ui::TipInfo* why() const;
    const GraphKey* key() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // What the line says: the triangle, the "Why" button and the tip report follow it.
    void said();
    // The key: shown while the equaliser is on and the plugins change the sound.
    void keyed();
    void relayout();
    GraphLine::Reads source_;
    PanelState page_ = PanelState::glance;
    QWidget* triangle_;
    GraphLine* line_;
    ui::TipInfo* info_;
    GraphKey* named_;
    GraphKey* strokes_;
    bool keyWanted_ = false;
    GraphView::GraphColours colours_ = GraphView::GraphColours::perBand;
};

}  // namespace korvel::app
