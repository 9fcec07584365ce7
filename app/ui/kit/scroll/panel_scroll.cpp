/*
 * Keeps the look of scrolling in a few flags and turns them into bar policies, content width and
 * overlay in one place, apply(). The constructor, setContent(), setScrolls() and refresh() end
 * there, so they need no fixed order among themselves. The overlay is a child of the scroll area,
 * not of its viewport, so it stays put while the content moves; it asks indicator() for its
 * rectangle each time it paints.
 */
#include "app/ui/kit/scroll/panel_scroll.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/ui/kit/controls/chrome.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

namespace {

// The overlay indicator: a thin rounded bar over the right edge that takes no pointer hits.
class Indicator final : public QWidget {
public:
    explicit Indicator(PanelScroll* scroll) : QWidget(scroll), scroll_(scroll) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QRect bar = scroll_->indicator();
        if (bar.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // indicator() answers in the scroll area's coordinates, while this painter works in the
        // overlay's own.
        p.fillPath(roundedShape(QRectF(bar.translated(-pos())), 2), Theme::inkTertiary.color(Appearances::of(this)));
    }

private:
    PanelScroll* scroll_;
};

}  // namespace

// The desktop's own word, not the widget style's: a style whose bars never fade (Fusion,
// the default here) says nothing of what the user asked for.
std::function<bool(const QWidget*)> PanelScroll::alwaysShowScrollBars = [](const QWidget*) {
    return ControlEnvironment::alwaysShowScrollBars();
};

PanelScroll::PanelScroll(Qt::Orientations axes, bool scrolls, std::optional<double> width, bool inPanel, QWidget* parent)
    : QScrollArea(parent), axes_(axes), scrolls_(scrolls), width_(width), inPanel_(inPanel) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    overlay_ = new Indicator(this);
    always_ = alwaysShowScrollBars(this);
    apply();
}

// Takes ownership of `content`, which must not be null; QScrollArea deletes the content it held
// before. apply() runs again because the width limits sit on the content widget itself.
void PanelScroll::setContent(QWidget* content) {
    setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turns it on
    apply();
}

void PanelScroll::setScrolls(bool scrolls) {
    scrolls_ = scrolls;
    apply();
}

void PanelScroll::refresh() {
    always_ = !overlayKept_ && alwaysShowScrollBars(this);
    apply();
}

// Also sets inPanel_, because outside the panel apply() picks the desktop's bars without looking
// at always_.
void PanelScroll::keepOverlay() {
    overlayKept_ = true;
    inPanel_ = true;
    refresh();
}

void PanelScroll::apply() {
    // Outside the panel the desktop's own bars are used as they come.
    bool classic = inPanel_ ? always_ : true;
    auto policy = [&](Qt::Orientation o) {
        if (!scrolls_ || !(axes_ & o)) return Qt::ScrollBarAlwaysOff;
        return classic ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    };
    setVerticalScrollBarPolicy(policy(Qt::Vertical));
    setHorizontalScrollBarPolicy(policy(Qt::Horizontal));
    // Without bars or wheel the user could not scroll back, so the content returns to its start.
    if (!scrolls_) {
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    }
    if (widget()) {
        if (inPanel_ && always_ && axes_ == Qt::Vertical && width_)
            widget()->setFixedWidth(static_cast<int>(*width_));
        else {
            // Undoes an earlier setFixedWidth; limits the content had set for itself are lost too.
            widget()->setMinimumWidth(0);
            widget()->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    overlay_->setVisible(scrolls_ && !classic);
    overlay_->setGeometry(rect());
    overlay_->raise();
    overlay_->update();
}

// A hidden scroll bar still keeps its range and value, which is what this reads. With a view of
// 200, a range of 600 and a value of 300, the length is 200 * 200 / 800 = 50 and the top 150 * 300
// / 600 = 75.
QRect PanelScroll::indicator() const {
    if (!scrolls_ || verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff || !(axes_ & Qt::Vertical)) return {};
    QScrollBar* bar = verticalScrollBar();
    int range = bar->maximum() - bar->minimum();
    if (range <= 0) return {};
    int view = viewport()->height();
    int total = view + range;
    int length = std::max(16, view * view / total);
    int top = (view - length) * (bar->value() - bar->minimum()) / range;
    return QRect(width() - 6, top + 1, 4, length - 2);
}

void PanelScroll::wheelEvent(QWheelEvent* event) {
    if (!scrolls_) {
        // An ignored wheel event goes on to the parent, so an outer container can scroll instead.
        event->ignore();
        return;
    }
    QScrollArea::wheelEvent(event);
}

void PanelScroll::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::StyleChange) refresh();
}

void PanelScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    overlay_->setGeometry(rect());
}

void PanelScroll::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    overlay_->update();
}

}  // namespace korvel::app::ui
