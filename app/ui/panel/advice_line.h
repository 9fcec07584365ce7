#pragma once
// `AdviceLine`: up to two short pieces of advice about the preset in view, each with a
// warning triangle (in the warning colour when it warns, muted otherwise), under the tweak
// page's controls. The panel shows band advice only, and only for a 10-band preset; the
// editor window's surface also shows the line tip's advice first. A band's advice begins
// with its frequency ("1.5k Hz: "); advice with an explanation carries it as its tooltip
// and ends with an info symbol. A row is its advice's: rows whose advice comes or goes
// reveal or fade out where they were, and the rows that stay glide to their new places
// (under reduced motion rows only fade and the others move at once). Main thread only.

#include <functional>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app {

namespace ui {
class SlideLayout;
}
class InkText;

class AdviceLine final : public QWidget {
public:
    AdviceLine(const PanelSource& source, TipSurface surface, Executor& main, QWidget* parent = nullptr);

    // The advice the surface shows, in order (the line draws the first two).
    static std::vector<Advice> shown(const PanelSource& source, TipSurface surface);
    // One row's words.
    static QString words(const Advice& advice, const std::optional<Preset>& preset);
    // The rows drawn now: their words and whether each warns.
    std::vector<std::pair<QString, bool>> rows() const;
    // The rows' widgets, in order (those fading out not among them).
    std::vector<QWidget*> rowWidgets() const;

private:
    struct Row {
        Advice advice;
        QWidget* widget;
        InkText* text;
    };
    using Review = std::function<std::vector<Advice>(TipSurface)>;
    static std::vector<Advice> shown(const HeldView<GraphView>& graph, const Review& review, const TipSurface& surface);
    void update();
    QWidget* makeRow(const Advice& advice, InkText*& text);

    // The preset in view, the advice about it and the tips drawn: all the line reads.
    HeldView<GraphView> graph_;
    Review review_;
    HeldView<TipsView> tips_;
    TipSurface surface_;
    ui::SlideLayout* column_;
    InkText* blank_;
    std::vector<Row> rows_;
};

}  // namespace korvel::app
