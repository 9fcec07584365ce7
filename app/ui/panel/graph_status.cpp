/*
 * Places its children by hand, with no layout manager, so relayout() is the one place that sets
 * their geometry. Two inputs lead there: said() when the line's sentence changes, and keyed() when
 * the switch, the curves or the colours change; a resize or a layout request leads there too. The
 * children's hidden flags double as state, which relayout() and the getters read back. Both keys
 * exist from the start, and relayout() shows at most one of them.
 */
#include "app/ui/panel/graph_status.h"

#include <algorithm>

#include <QPainter>

#include "app/store/curves.h"
#include "app/store/tips/tips.h"
#include "app/ui/help/tip_info.h"
#include "app/ui/help/tip_on_screen.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/graph_key.h"
#include "app/ui/panel/graph_line.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

constexpr int tightPx = static_cast<int>(ui::Theme::Space::tight), itemPx = static_cast<int>(ui::Theme::Space::item);
constexpr int glyph = 11;

class Triangle final : public QWidget {
public:
    explicit Triangle(QWidget* parent) : QWidget(parent) {
        setFixedSize(glyph, glyph);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::Icons::paint(p, ui::Icon::warning, QRectF(rect()), ui::Theme::warning.color(ui::Appearances::of(this)));
    }
};

}  // namespace

GraphStatus::GraphStatus(const PanelSource& source, Executor& main, QWidget* parent, PanelModel* model)
    : QWidget(parent), source_(GraphLine::Reads::of(source)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    triangle_ = new Triangle(this);
    line_ = new GraphLine(source, main, this, model);
    info_ = new ui::TipInfo({}, std::nullopt, false, this);
    const auto colours = GraphView::GraphColours::perBand;
    named_ = new GraphKey(true, colours, this);
    strokes_ = new GraphKey(false, colours, this);
    // Explicit hides matter: relayout() and the getters ask isHidden(), which, unlike isVisible(),
    // gives the child's own state even while the row itself is off screen.
    triangle_->hide();
    info_->hide();
    named_->hide();
    strokes_->hide();
    // The line works out its sentence; the row follows it, and the key follows the switch
    // and the plugins' curves.
    line_->onSaid = [this] { said(); };
    said();
    app::bind(*this, main, [this] { keyed(); });
}

void GraphStatus::setPage(PanelState page) {
    if (page == page_) return;
    page_ = page;
    line_->setPage(page);
}

void GraphStatus::said() {
    const GraphLine::Content& said = line_->said();
    triangle_->setVisible(GraphLine::warns(said.shown));
    const QString why = said.shown ? QString::fromStdString(said.shown->why) : QString();
    // The button is filled before it is shown; without a reason it is hidden and keeps its old
    // text.
    if (!why.isEmpty()) info_->set(why, ui::tipHelp(said.shown));
    info_->setVisible(!why.isEmpty());
    // The line's text reports the tip while it is on screen.
    ui::drawsTip(line_, said.shown, source_.tips);
    relayout();
}

void GraphStatus::keyed() {
    GraphView& g = *source_.graph;
    // A source without an `enabled` function counts as switched on.
    const bool on = !source_.enabled || source_.enabled();
    const bool wanted = on && Curves::changesSound(g.pluginCurves());
    const auto colours = g.graphColours();
    // Unchanged inputs end here. The members start at false and perBand, matching the hidden keys
    // as built, so a first call that finds no key wanted and the same colours does no work.
    if (wanted == keyWanted_ && colours == colours_) return;
    keyWanted_ = wanted;
    colours_ = colours;
    named_->setColours(colours);
    strokes_->setColours(colours);
    relayout();
}

bool GraphStatus::warns() const { return !triangle_->isHidden(); }
ui::TipInfo* GraphStatus::why() const { return info_->isHidden() ? nullptr : info_; }
const GraphKey* GraphStatus::key() const {
    if (!named_->isHidden()) return named_;
    if (!strokes_->isHidden()) return strokes_;
    return nullptr;
}

// The key has no part in the height, and the width of 0 leaves the row's width to its parent's
// layout.
QSize GraphStatus::sizeHint() const { return {0, line_->sizeHint().height()}; }
QSize GraphStatus::minimumSizeHint() const { return sizeHint(); }

void GraphStatus::resizeEvent(QResizeEvent*) { relayout(); }

bool GraphStatus::event(QEvent* event) {
    // The line's new sentence asks for its new width.
    if (event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(event);
}

void GraphStatus::relayout() {
    const int w = width(), h = height();
    int x = 0;
    if (!triangle_->isHidden()) {
        triangle_->move(0, (h - glyph) / 2);
        x = glyph + tightPx;
    }
    const QSize info = info_->isHidden() ? QSize() : info_->sizeHint();
    const int infoRoom = info.isValid() ? tightPx + info.width() : 0;
    // The full sentence width decides the key: with w = 300, no triangle, no button and a sentence
    // of 180, a key may take up to 120 less itemPx.
    const int text = line_->sizeHint().width();
    // The sentence keeps its room before the key: the named key, the strokes, or none.
    const int room = w - (x + text + infoRoom) - itemPx;
    GraphKey* shown = nullptr;
    if (keyWanted_ && GraphKey::widthFor(true, named_->font()) <= room)
        shown = named_;
    else if (keyWanted_ && GraphKey::widthFor(false, strokes_->font()) <= room)
        shown = strokes_;
    named_->setVisible(shown == named_);
    strokes_->setVisible(shown == strokes_);
    const int keyRoom = shown ? itemPx + shown->sizeHint().width() : 0;
    // A row too narrow for the sentence cuts the line: with w = 100, x = 0, no key, a sentence of
    // 90 and 30 for the button, it gets min(90, 70) = 70. The floor of 0 covers a row narrower
    // than what surrounds the line.
    const int textWidth = std::max(0, std::min(text, w - x - infoRoom - keyRoom));
    line_->setGeometry(x, 0, textWidth, h);
    x += textWidth;
    if (info.isValid()) info_->setGeometry(x + tightPx, (h - info.height()) / 2, info.width(), info.height());
    if (shown) {
        const QSize key = shown->sizeHint();
        shown->setGeometry(w - key.width(), (h - key.height()) / 2, key.width(), key.height());
    }
}

}  // namespace korvel::app
