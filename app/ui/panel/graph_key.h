#pragma once
// `GraphKey`: the small legend that tells the graph's two curves apart: a short thick
// stroke for "What you hear" (in the accent, or the full ink when bands have their own
// colours) and a short thin one for "EQ alone", each followed by its name when `named`.
// It always takes its full size: the status line picks the named key, the bare strokes
// or none by the room it has. To accessibility it is one element naming both curves.
// Main thread only.

#include <QWidget>

#include "app/store/sources/editor_source.h"

namespace korvel::app {

class GraphKey final : public QWidget {
public:
    static constexpr int stroke = 14;  // the width of each stroke sample

    GraphKey(bool named, GraphView::GraphColours colours, QWidget* parent = nullptr);
    void setColours(GraphView::GraphColours colours);
    bool named() const { return named_; }
    // The width the key takes, named or not, in a font of the key's family.
    static int widthFor(bool named, const QFont& font);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont keyFont() const;
    bool named_;
    GraphView::GraphColours colours_;
};

}  // namespace korvel::app
